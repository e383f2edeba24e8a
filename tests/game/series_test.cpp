// SPDX-License-Identifier: MIT
// The series box in the test process: a flag raised as the sysop's chat or
// DOS shell raises it, and what an empty line then does.
#include "game/series.h"

#include <string>

#include "terminal/display_fixture.h"

namespace display_test {
namespace {

// Runs the series selection against scripted keys and checks the series chosen and how often the
// box was drawn. Each script is registered before select_series() is called and waits for a given
// number of boxes in the transcript. The box's question text serves as the mark that is counted.
constexpr const char* box_question = "Which Series of Questions ?";

size_t boxes_drawn() { return count_of(transcript, box_question); }

class SelectSeries : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // Starting from the radio series makes a switch to TV visible.
        set_series(radio_series_name, radio_series_file);
    }
};

TEST_F(SelectSeries, EmptyLineWithoutInterruptionJustWaitsAgain) {
    // Both lines are sent at once, so a redraw after the empty one would raise the count to 2.
    when([] { return boxes_drawn() >= 1; }, typed("\rQ\r"));

    select_series();

    EXPECT_EQ(boxes_drawn(), 1u);
}

TEST_F(SelectSeries, EmptyLineAfterAChatOrShellRedrawsTheBox) {
    when([] { return boxes_drawn() >= 1; }, typed("\r"), [] { screen_disturbed = 1; });
    // Q waits for the second box, so it is sent only once the redraw has happened.
    when([] { return boxes_drawn() >= 2; }, typed("Q\r"));

    select_series();

    EXPECT_EQ(boxes_drawn(), 2u);
    // The redraw must also clear the flag.
    EXPECT_FALSE(on(screen_disturbed));
}

TEST_F(SelectSeries, KeysSetTheSeriesAndQLeaves) {
    when([] { return boxes_drawn() >= 1; }, typed("1\r"));
    when([] { return boxes_drawn() >= 2; }, typed("q\r"));

    select_series();

    EXPECT_STREQ(current_series.display_name, "TV Series");
    EXPECT_STREQ(current_series.file_name, "BRANXTV.DAT");
}

TEST_F(SelectSeries, StackedWordsAfterAChoiceAreLost) {
    when([] { return boxes_drawn() >= 1; }, typed("1\r"));
    // The first choice moved to TV, so the return to radio proves that 2 was taken. Had the Q
    // behind it been kept, the box would not be drawn a third time.
    when([] { return boxes_drawn() >= 2; }, typed("2 Q\r"));
    when([] { return boxes_drawn() >= 3; }, typed("Q\r"));

    select_series();

    EXPECT_STREQ(current_series.display_name, "RADIO Series");
    EXPECT_STREQ(current_series.file_name, "BRANX.DAT");
    EXPECT_EQ(boxes_drawn(), 3u);
}

TEST_F(SelectSeries, ReturnsAtOnceWhenTheCallMustEnd) {
    // Raised before the call and with no keys scripted, so the selection has to return without
    // drawing or waiting.
    exit_requested = 1;

    select_series();

    EXPECT_EQ(boxes_drawn(), 0u);
}

}  // namespace
}  // namespace display_test
