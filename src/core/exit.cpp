// The exit question that Alt-X and the menu's eXit ask.
#include "base/config.h"
#include "base/keys.h"
#include "core/program.h"
#include "screen/editor.h"
#include "screen/window.h"

bool confirm_exit()
{
    static constexpr PickItem kAnswers[] = {{4, 1, "Yes"}, {8, 1, "No"}};
    PickList answers{0, 2, kAnswers};

    general_window_open(32, 11, 14, 2);
    print_at(0, 1, "Exit Palvero", kMenuNormal);
    const uint8_t chosen = pick_list(&answers);
    window_close();
    // Esc leaves selected at "Yes", so the ending key decides.
    return chosen == 0 && key_char(last_key) == key_char(kEnter);
}
