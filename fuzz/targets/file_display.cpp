// SPDX-License-Identifier: MIT
// The text file display: a page length (the input's first byte), whether
// the caller typed NS ahead (the second byte's low bit), then the file,
// shown with a sysop who answers every More prompt with Enter. The display
// ends by itself, gives back the colour it found, leaves the line buffer
// empty and the flags off, and the local cursor on the screen.
#include <cstring>

#include "screen/local_screen.h"
#include "door/startup.h"
#include "call/state.h"
#include "fuzz_support.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video.h"
#include "pc/core/device.h"
#include "pc/core/services.h"
#include "terminal/file_display.h"
#include "terminal/input.h"

namespace {

constexpr char file_name[] = "SCREEN.TXT";
constexpr size_t header_bytes = 2;
constexpr uint8_t nonstop_bit = 0x01;
constexpr uint8_t yellow_on_blue = 0x1E;  // any colour the display does not use itself

// Enter whenever the BIOS buffer is empty: every prompt is answered, and
// the display's own key polls (which drop what they read) never starve it.
class Enters final : public pc::Device {
public:
    void step(uint64_t) override {
        if (pc::keyboard::count() == 0) pc::keyboard::push(pc::key::enter);
    }
    uint64_t next_event_us() override { return pc::no_event; }
};

Enters enters;
uint8_t buffer[read_buffer_size];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    if (size < header_bytes) return 0;
    fuzz::boot_node();
    static bool feeding = false;
    if (!feeding) {
        pc::add_device(&enters);
        feeding = true;
    }
    fuzz::reset_door();
    read_buffer = buffer;
    page_length = data[0];
    if (data[1] & nonstop_bit) std::strcpy(input_buffer, "NS");
    else input_buffer[0] = '\0';
    static const uint8_t nothing = 0;
    fuzz::put_file(file_name, size > header_bytes ? data + header_bytes : &nothing, size - header_bytes);

    local_attribute = yellow_on_blue;
    const bool failed = term_show_file(file_name);
    check(!failed, "a file that is there is shown");
    check(local_attribute == yellow_on_blue, "the display gives back the colour it found");
    check(input_buffer[0] == '\0', "the display ends with the line buffer empty");
    check(!on(display_active) && !on(display_abort), "the display's flags are off at its end");
    check(pc::video::cursor_row() >= 0 && pc::video::cursor_row() < pc::screen_rows &&
              pc::video::cursor_col() >= 0 && pc::video::cursor_col() < pc::screen_cols,
          "the local cursor stays on the screen");
    return 0;
}
