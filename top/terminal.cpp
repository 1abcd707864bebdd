#include "top/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace top_terminal {

namespace {

using top_model::Key;

// The signals that end the program or reshape its terminal wake the loop through a pipe, so they
// are handled between draws instead of inside a handler. The write end is the one value a
// signal handler needs, hence the one variable of the file.
constexpr int kWatched[] = {SIGWINCH, SIGTERM, SIGHUP, SIGINT, SIGQUIT};
int wakeFd = -1;

// How long a closing terminal may take to take its last bytes: a stalled one (a hung SSH
// connection) would otherwise hold the program in a write for ever, deaf to the signal.
constexpr unsigned kLastWriteSeconds = 2;

void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (wakeFd >= 0) (void)!::write(wakeFd, &byte, 1);
    // SIGALRM's default action ends the program if the loop does not get to it in time.
    if (signal != SIGWINCH) alarm(kLastWriteSeconds);
    errno = saved;
}

ColourDepth depthOfTerminal(bool wantColour) {
    if (!wantColour || !has_colors()) return ColourDepth::none;
    // COLORS is known once colours are started.
    start_color();
    use_default_colors();
    // The RGB capability, or a colour count of 2^24, is how terminfo says direct colour.
    char rgbName[] = "RGB";
    if (tigetflag(rgbName) > 0 || COLORS >= 0x1000000) return ColourDepth::direct;
    if (COLORS >= 256) return ColourDepth::palette256;
    if (COLORS >= 8) return ColourDepth::eight;
    return ColourDepth::none;
}

int level(int component) {
    // The six levels of the 256-colour cube: 0, 95, 135, 175, 215, 255.
    if (component < 48) return 0;
    if (component < 115) return 1;
    return (component - 35) / 40;
}

std::optional<Key> keyOf(wint_t ch, bool isKeyCode) {
    if (!isKeyCode) {
        switch (ch) {
            case L'\n':
            case L'\r':
                return Key::of(Key::Code::enter);
            case L'\t':
                return Key::of(Key::Code::tab);
            case 27:
                return Key::of(Key::Code::escape);
            case 127:
            case 8:
                return Key::of(Key::Code::backspace);
            default:
                return Key::of(static_cast<char32_t>(ch));
        }
    }
    switch (ch) {
        case KEY_UP:
            return Key::of(Key::Code::up);
        case KEY_DOWN:
            return Key::of(Key::Code::down);
        case KEY_LEFT:
            return Key::of(Key::Code::left);
        case KEY_RIGHT:
            return Key::of(Key::Code::right);
        case KEY_PPAGE:
            return Key::of(Key::Code::pageUp);
        case KEY_NPAGE:
            return Key::of(Key::Code::pageDown);
        case KEY_HOME:
            return Key::of(Key::Code::home);
        case KEY_END:
            return Key::of(Key::Code::end);
        case KEY_ENTER:
            return Key::of(Key::Code::enter);
        case KEY_BACKSPACE:
            return Key::of(Key::Code::backspace);
        case KEY_BTAB:
            return Key::of(Key::Code::tab);
        default:
            break;
    }
    if (ch == KEY_F(1)) return Key::of(Key::Code::f1);
    if (ch == KEY_F(2)) return Key::of(Key::Code::f2);
    if (ch == KEY_F(9)) return Key::of(Key::Code::f9);
    if (ch == KEY_F(10)) return Key::of(Key::Code::f10);
    return std::nullopt;
}

}  // namespace

Terminal::Terminal(bool wantColour) {
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1)
        throw std::runtime_error("needs a terminal on its input and output");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
    wakeRead_ = fds[0];
    wakeFd = fds[1];
    // No SA_RESTART: a write stuck on the terminal returns, so the loop sees the signal.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kWatched); ++i)
        sigaction(kWatched[i], &action, &oldActions_[i]);
    // Escape alone should close an overlay at once, not after a second.
    set_escdelay(25);
    // newterm, unlike initscr, answers a terminal it does not know instead of exiting.
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
        restoreSignals();
        const char* term = std::getenv("TERM");
        throw std::runtime_error(std::string("cannot use the terminal TERM=") +
                                 (term ? term : "(unset)"));
    }
    set_term(screen_);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
    mouseinterval(0);
    depth_ = depthOfTerminal(wantColour);
}

Terminal::~Terminal() {
    alarm(kLastWriteSeconds);
    endwin();
    delscreen(screen_);
    alarm(0);
    restoreSignals();
}

void Terminal::restoreSignals() {
    for (std::size_t i = 0; i < std::size(kWatched); ++i)
        sigaction(kWatched[i], &oldActions_[i], nullptr);
    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
    if (wakeRead_ >= 0) ::close(wakeRead_);
    wakeRead_ = -1;
}

int Terminal::width() const {
    return COLS;
}
int Terminal::height() const {
    return LINES;
}

int Terminal::colourNumber(const top_model::Rgb& c) const {
    switch (depth_) {
        case ColourDepth::direct:
            return (c.red << 16) | (c.green << 8) | c.blue;
        case ColourDepth::palette256:
            return 16 + 36 * level(c.red) + 6 * level(c.green) + level(c.blue);
        case ColourDepth::eight: {
            // The nearest of the eight: each component on or off.
            const int r = c.red >= 128, g = c.green >= 128, b = c.blue >= 128;
            return r | (g << 1) | (b << 2);
        }
        case ColourDepth::none:
            break;
    }
    return -1;
}

short Terminal::pairFor(std::optional<top_model::Rgb> fg, std::optional<top_model::Rgb> bg) {
    if (depth_ == ColourDepth::none || (!fg && !bg)) return 0;
    const int f = fg ? colourNumber(*fg) : -1;
    const int b = bg ? colourNumber(*bg) : -1;
    auto it = pairs_.find({f, b});
    if (it != pairs_.end()) return it->second;
    const int next = static_cast<int>(pairs_.size()) + 1;
    if (next >= COLOR_PAIRS || next > 32767) return 0;
    if (init_extended_pair(next, f, b) == ERR) return 0;
    pairs_[{f, b}] = static_cast<short>(next);
    return static_cast<short>(next);
}

void Terminal::draw(const std::vector<top_model::ScreenLine>& frame) {
    if (shown_.size() != frame.size()) shown_.assign(frame.size(), {});
    for (std::size_t y = 0; y < frame.size(); ++y) {
        if (frame[y] == shown_[y]) continue;
        move(static_cast<int>(y), 0);
        for (const top_model::Span& span : frame[y]) {
            attr_t attrs = A_NORMAL;
            if (span.attrs & top_model::bold) attrs |= A_BOLD;
            if (span.attrs & top_model::reverse) attrs |= A_REVERSE;
            if (span.attrs & top_model::dim) attrs |= A_DIM;
            const short pair = pairFor(span.fg, span.bg);
            attr_set(attrs, pair, nullptr);
            addstr(span.text.c_str());
        }
        attr_set(A_NORMAL, 0, nullptr);
        shown_[y] = frame[y];
    }
    refresh();
}

void Terminal::resize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
    // Everything is drawn again at the new size.
    shown_.clear();
    clearok(curscr, TRUE);
}

std::vector<Event> Terminal::wait(int timeoutMs) {
    std::vector<Event> events;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    const int n = poll(fds, 2, std::max(0, timeoutMs));
    if (n < 0 && errno != EINTR) {
        events.push_back({Event::Kind::stop, {}, 0});
        return events;
    }
    if (fds[1].revents & POLLIN) {
        unsigned char signal = 0;
        while (::read(wakeRead_, &signal, 1) == 1) {
            if (signal == SIGWINCH) {
                resize();
                events.push_back({Event::Kind::resize, {}, 0});
            } else {
                events.push_back({Event::Kind::stop, {}, signal});
            }
        }
    }
    if (fds[0].revents & POLLIN) {
        wint_t ch = 0;
        int kind = 0;
        while ((kind = get_wch(&ch)) != ERR) {
            if (kind == KEY_CODE_YES && ch == KEY_RESIZE) {
                resize();
                events.push_back({Event::Kind::resize, {}, 0});
                continue;
            }
            if (kind == KEY_CODE_YES && ch == KEY_MOUSE) {
                MEVENT mouse{};
                if (getmouse(&mouse) == OK &&
                    (mouse.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED))) {
                    Key key = Key::of(Key::Code::click);
                    key.row = mouse.y;
                    events.push_back({Event::Kind::key, key, 0});
                }
                continue;
            }
            if (auto key = keyOf(ch, kind == KEY_CODE_YES))
                events.push_back({Event::Kind::key, *key, 0});
        }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The terminal went away (a closed session): nobody is left to show anything to.
        events.push_back({Event::Kind::stop, {}, 0});
    }
    return events;
}

}  // namespace top_terminal
