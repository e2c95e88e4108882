// The key words of base/keys.h against the simulator's keyboard, which spells
// out the PC BIOS words on its own.
#include <gtest/gtest.h>

#include "base/keys.h"
#include "sim/sim.h"

namespace {

TEST(KeyWords, LetterScanCodesMatchTheKeyboardInEitherCase)
{
    for (char c = 'a'; c <= 'z'; ++c) {
        SCOPED_TRACE(c);
        const char upper = static_cast<char>(c - 'a' + 'A');
        EXPECT_EQ(letter_scan(c), key_scan(sim_key_word(c)));
        EXPECT_EQ(letter_scan(upper), key_scan(sim_key_word(upper)));
        EXPECT_EQ(alt_key(c), sim_key_word(c) & 0xFF00);
        EXPECT_EQ(key_char(alt_key(c)), 0);
    }
}

TEST(KeyWords, NamedKeysMatchTheKeyboard)
{
    EXPECT_EQ(kEnter, sim_key_word('\r'));
    EXPECT_EQ(kEsc, sim_key_word(0x1B));
    EXPECT_EQ(kBackspace, sim_key_word('\b'));
    EXPECT_EQ(kTab, sim_key_word('\t'));
    EXPECT_EQ(key_char(kEnter), '\r');
    EXPECT_EQ(key_scan(kEsc), 0x01);
}

}  // namespace
