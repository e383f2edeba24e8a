// SPDX-License-Identifier: MIT
#include "terminal/file_display.h"

#include <cstring>

#include "screen/local_screen.h"
#include "call/state.h"
#include "pc/core/cpu.h"
#include "pc/dos/crt.h"
#include "pc/core/services.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"

char missing_file_text[missing_file_text_size] = "";
uint8_t* read_buffer = nullptr;

namespace {

constexpr uint8_t byte_tab = 9;
constexpr uint8_t byte_line_feed = 10;
constexpr uint8_t byte_end_of_file = 26;  // Ctrl-Z
constexpr char tab_replacement = ' ';

// A line longer than this has wrapped on the caller's screen, so it counts
// as a line of the page although no line end was sent.
constexpr int wrap_column = 81;

// Files may be open on other nodes at the same time.
constexpr uint8_t display_open_mode = pc::open_mode::access_read_write | pc::open_mode::share_deny_none;

constexpr const char* more_prompt_label = "More: ";
constexpr const char* more_prompt_choices = " (Enter) or (Y)es, (N)o, (NS)nonstop? ";
// The prompt is 44 characters; the surplus erases nothing at a line start.
constexpr int more_erase_count = 61;

constexpr const char* open_error_lead = "\a\r\n";
constexpr const char* open_error_text = "ERROR: Unable to open: ";

bool begins_with_ns(const char* text) { return text[0] == 'N' && text[1] == 'S'; }

// The characters collected since the last send. `line_start` is where the
// line begun after the last counted line end starts: a page-full send
// keeps that part back for the next page.
struct Batch {
    char text[display_batch_size + 1];
    int length;
    int line_start;
};

Batch batch;

void batch_clear() {
    batch.length = 0;
    batch.line_start = 0;
    batch.text[0] = 0;
}

// Sends the first n characters and keeps the rest at the start. A Ctrl-Z
// turned into a string end stops term_ansi there, so the batch holding it
// goes out only up to it.
void batch_send(int n) {
    char kept = batch.text[n];
    batch.text[n] = 0;
    if (batch.text[0] != 0) term_ansi(batch.text);
    batch.text[n] = kept;
    std::memmove(batch.text, batch.text + n, static_cast<size_t>(batch.length - n));
    batch.length -= n;
    batch.line_start = 0;
    batch.text[batch.length] = 0;
}

void restart_inactivity() {
    pc::InterruptsOff off;
    idle_seconds = 0;
    idle_minutes = 0;
}

void check_time() {
    minute_tick = 0;
    term_time_check();
}

// Paging state of one display.
struct Page {
    bool paging;
    int lines;
    int columns;
};

// Shows one chunk of read_buffer. False when the display must end: the
// call is ending, either side pressed Ctrl-K, or the caller answered No.
bool show_chunk(int count, Page& page) {
    for (int i = 0; i < count; ++i) {
        if (term_check_abort()) display_abort = 1;
        if (on(exit_requested) || on(display_abort)) return false;

        uint8_t byte = read_buffer[i];
        if (byte == byte_tab) byte = tab_replacement;
        if (byte == byte_end_of_file) byte = 0;
        batch.text[batch.length++] = static_cast<char>(byte);
        batch.text[batch.length] = 0;
        ++page.columns;
        // A counted line end, real or a wrap, starts the line a full page
        // keeps back; that part is never longer than the wrap column, so
        // the batch always has room after a page-full send.
        if (byte == byte_line_feed) {
            ++page.lines;
            page.columns = 0;
            batch.line_start = batch.length;
        }
        if (page.columns > wrap_column) {
            ++page.lines;
            page.columns = 0;
            batch.line_start = batch.length;
        }

        const bool page_full = page.paging && page_length != 0 && page.lines >= page_length;
        const bool chunk_end = i == count - 1;
        if (page_full) {
            batch_send(batch.line_start);
        } else if (chunk_end || batch.length == display_batch_size) {
            batch_send(batch.length);
        } else {
            continue;
        }

        restart_inactivity();
        if (chunk_end) {
            check_time();
        } else if (page_length == 0) {
            page.lines = 0;
        } else if (page.paging && page.lines >= page_length) {
            const MoreAnswer answer = term_more();
            page.lines = 0;
            if (answer == more_stop) return false;
            if (answer == more_nonstop) page.paging = false;
            term_time_check();
        } else {
            check_time();
        }
    }
    return true;
}

}  // namespace

bool term_check_abort() { return term_key_is(key_ctrl_k) || on(display_abort); }

MoreAnswer term_more() {
    term_ask(more_prompt_label, more_prompt_choices);
    term_erase(static_cast<int>(std::strlen(input_buffer)) + more_erase_count);
    if (begins_with_ns(input_buffer)) return more_nonstop;
    if (!term_next_word()) return more_continue;
    if (input_word[0] == 'N') return more_stop;
    if (on(display_abort)) return more_stop;
    return more_continue;
}

bool term_show_file(const char* name) {
    term_newline();
    const uint8_t saved_attribute = local_attribute;

    bool paging = true;
    if (term_next_word() && begins_with_ns(input_word)) paging = false;

    bool failed = false;
    const int handle = pc::crt_open(name, display_open_mode);
    if (handle < 0) {
        failed = true;
        if (missing_file_text[0] != 0) {
            term_puts(missing_file_text);
        } else {
            term_putsv(open_error_lead, open_error_text, name, nullptr);
        }
    } else {
        Page page{paging, 0, 0};
        batch_clear();
        display_active = 1;
        for (;;) {
            const int got = read_buffer ? pc::crt_read(handle, read_buffer, display_chunk_size) : 0;
            if (got <= 0) {
                // A last line kept back for a page that never filled would
                // otherwise be lost at the end of the file.
                if (batch.length > 0) batch_send(batch.length);
                break;
            }
            if (!show_chunk(got, page)) break;
        }
        pc::crt_close(handle);
    }

    local_attribute = saved_attribute;
    input_buffer[0] = 0;
    display_active = 0;
    display_abort = 0;
    return failed;
}

namespace {

void file_display_reset() {
    std::memset(missing_file_text, 0, sizeof missing_file_text);
    batch = Batch{};
}

const pc::ResetEntry file_display_reset_entry{pc::ResetRank::door, file_display_reset};

}  // namespace
