// The fraction run against digit-by-digit reading: every count of leading
// digits from 0 to 16, each followed by every kind of byte that can end a
// number (or by more digits past the sixteen), with digits drawn at random
// and at their extremes.
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/decode/fraction_run.h"

namespace {

using quarl::FractionRun;
using quarl::readFractionRun;

TEST(FractionRun, MatchesDigitByDigit) {
    std::mt19937_64 random(20261221);
    std::string stoppers = "eE.,]} \n\x7f\x80\xff/:";
    stoppers += '\0';
    for (int count = 0; count <= 16; ++count) {
        for (int trial = 0; trial < 400; ++trial) {
            std::string text;
            for (int i = 0; i < count; ++i) {
                const int digit = trial == 0 ? 0 : trial == 1 ? 9 : static_cast<int>(random() % 10);
                text += static_cast<char>('0' + digit);
            }
            text += count < 16 ? stoppers[trial % stoppers.size()] : static_cast<char>('0' + trial % 10);
            while (text.size() < 16) text += static_cast<char>(random() % 256);
            uint64_t expected = 0;
            for (int i = 0; i < count && i < 15; ++i) expected = expected * 10 + static_cast<uint64_t>(text[i] - '0');
            const FractionRun run = readFractionRun(text.data());
            ASSERT_EQ(run.count, static_cast<unsigned>(count)) << text;
            ASSERT_EQ(run.value, expected) << text;
        }
    }
}

}  // namespace
