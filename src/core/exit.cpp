// The exit question that Alt-X and the menu's eXit ask.
#include "core/config.h"
#include "core/program.h"
#include "screen/editor.h"
#include "screen/window.h"

bool confirm_exit()
{
    static constexpr PickItem kAnswers[] = {{4, 1, "Yes"}, {8, 1, "No"}};
    PickList answers{0, 2, kAnswers};

    general_window.col = 32;
    general_window.row = 11;
    general_window.width = 14;
    general_window.height = 2;
    window_open(&general_window);
    print_at(0, 1, "Exit Palvero", kMenuNormal);
    const uint8_t chosen = pick_list(&answers);
    window_close();
    // Esc leaves selected at "Yes", so the ending key decides.
    return chosen == 0 && (last_key & 0xFF) == 0x0D;
}
