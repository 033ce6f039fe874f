#include "platform/terminal/terminal.hpp"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/background.hpp"
#include "platform/cp437.hpp"
#include "platform/errors.hpp"
#include "platform/terminal/key_decoder.hpp"
#include "platform/terminal/terminal_state.hpp"
#include "platform/termination.hpp"

namespace quillet::platform {

using namespace terminal_internal;

volatile std::sig_atomic_t terminal_internal::resizePending = 0;

namespace {

// ---- Signal plumbing: the only state shared with signal handlers ----

volatile std::sig_atomic_t restoreArmed = 0;
volatile std::sig_atomic_t terminalExists = 0;

// What a fatal-signal handler needs to give the terminal back, prepared in advance.
struct RestoreData {
  int inputFd = -1;
  int outputFd = -1;
  termios saved{};
  char bytes[512] = {};
  std::size_t length = 0;
};
RestoreData restoreData;

void OnResize(int) {
  resizePending = 1;
}

void OnFatal(int signal) {
  if (restoreArmed) {
    restoreArmed = 0;
    ssize_t ignored = write(restoreData.outputFd, restoreData.bytes, restoreData.length);
    (void)ignored;
    tcsetattr(restoreData.inputFd, TCSANOW, &restoreData.saved);
  }
  // The handler was reset to the default on entry (SA_RESETHAND): this ends the process.
  raise(signal);
}

// A terminfo string capability, or empty when the terminal lacks it.
std::string Capability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return {};
  return s;
}

// Drops terminfo padding ("$<5>"), which only tputs understands.
std::string WithoutPadding(std::string s) {
  std::size_t at;
  while ((at = s.find("$<")) != std::string::npos) {
    std::size_t end = s.find('>', at);
    if (end == std::string::npos) break;
    s.erase(at, end - at + 1);
  }
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Makes the locale's character type UTF-8 when none is configured, so the PC glyphs can show.
bool UseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  auto isUtf8 = [] {
    std::string_view codeset = nl_langinfo(CODESET);
    return codeset == "UTF-8" || codeset == "utf8";
  };
  if (isUtf8()) return true;
  std::string_view name = std::setlocale(LC_CTYPE, nullptr);
  if (name == "C" || name == "POSIX") {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && isUtf8()) return true;
    std::setlocale(LC_CTYPE, "C");
  }
  return false;
}

constexpr std::string_view kCursorStyleTerms[] = {
    "xterm", "tmux", "rxvt-unicode", "alacritty", "foot",    "kitty", "wezterm",
    "st-",   "vte",  "gnome",        "konsole",   "contour", "mintty"};

}  // namespace

int TerminalColour(int pc) {
  static constexpr std::array<int, 8> kOrder = {0, 4, 2, 6, 1, 5, 3, 7};
  return kOrder[pc & 7] + (pc & 8);
}

CursorShape ShapeOf(const Cursor& cursor, bool monochrome) {
  const int height = monochrome ? 14 : 8;
  if (!cursor.visible || cursor.startLine < 0 || cursor.startLine >= height ||
      cursor.endLine < cursor.startLine) {
    return CursorShape::kHidden;
  }
  const int lines = std::min(cursor.endLine, height - 1) - cursor.startLine + 1;
  // Compare lines / height with 1/4, 1/3, 1/2 and 2/3 in whole numbers.
  if (lines * 4 <= height) return CursorShape::kUnderline;
  if (lines * 3 <= height) return CursorShape::kLowerThird;
  if (lines * 2 <= height) return CursorShape::kLowerHalf;
  if (lines * 3 <= height * 2) return CursorShape::kTwoThirds;
  return CursorShape::kBlock;
}

Terminal::Terminal(const Video& video) : Terminal(video, Options{}) {}

Terminal::Terminal(const Video& video, Options options)
    : s_(std::make_unique<State>(video, std::move(options))) {
  State& s = *s_;
  const std::string term = s.CheckTerminal();
  const bool utf8 = UseUtf8Locale();
  // Whatever the steps below have taken is given back if a later one throws.
  struct Guard {
    State& s;
    bool started = false;
    ~Guard() {
      if (!started) s.GiveBack(false);
    }
  } guard{s};
  s.InstallSignalHandlers();
  s.StartCurses(term);
  s.EnterRawMode();
  s.SetUpColours();
  s.SetUpGlyphs(utf8);
  s.SetUpCursorShapes(term);
  s.SetUpKeys(term, utf8);
  s.ArmRestore();
  curs_set(0);
  guard.started = true;
}

Terminal::~Terminal() {
  s_->GiveBack(s_->options.leaveLastScreen);
}

// The terminal type to run on. Throws, having taken nothing, when there is no terminal to run in
// or another Terminal has it.
std::string Terminal::State::CheckTerminal() {
  if (terminalExists) throw std::logic_error("only one Terminal may exist at a time");
  if (!isatty(options.inputFd) || !isatty(options.outputFd)) {
    throw std::runtime_error("standard input and output must be a terminal");
  }
  std::string term = options.term;
  if (term.empty() && std::getenv("TERM") != nullptr) term = std::getenv("TERM");
  if (term.empty()) throw std::runtime_error("the terminal type (TERM) is not set");
  tcgetattr(options.inputFd, &saved);
  return term;
}

// Our handlers for resizes and fatal signals, installed before ncurses so that it installs none
// of its own for these.
void Terminal::State::InstallSignalHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnResize;
  sigaction(SIGWINCH, &action, &oldWinch);
  winchInstalled = true;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction old {};
    sigaction(kFatalSignals[i], nullptr, &old);
    bool optional = kFatalSignals[i] == SIGINT || kFatalSignals[i] == SIGQUIT;
    if (optional && old.sa_handler != SIG_DFL) continue;  // someone else (or nohup) owns it
    struct sigaction fatal {};
    sigemptyset(&fatal.sa_mask);
    fatal.sa_handler = OnFatal;
    fatal.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(kFatalSignals[i], &fatal, &oldFatal[i]);
    fatalInstalled[i] = true;
  }
}

// Starts ncurses on the terminal. A terminal that cannot place the cursor would show one line of
// the screen: refused like an unknown type, with ncurses ended again.
void Terminal::State::StartCurses(const std::string& term) {
  use_tioctl(TRUE);
  out = fdopen(dup(options.outputFd), "w");
  in = fdopen(dup(options.inputFd), "r");
  if (out != nullptr && in != nullptr) screen = newterm(term.c_str(), out, in);
  std::string refusal;
  if (screen == nullptr) {
    refusal = "unknown terminal type: " + term;
  } else {
    set_term(screen);
    if (Capability("cup").empty()) {
      refusal = "the terminal type " + term +
                " cannot place the cursor; a full-screen terminal is needed";
      endwin();
      delscreen(screen);
      screen = nullptr;
    }
  }
  if (!refusal.empty()) throw std::runtime_error(refusal);
  terminalExists = 1;
}

// Raw bytes in: Enter stays 13 and Ctrl+J 10, Ctrl+Z, Ctrl+S and Ctrl+V are keys. Ctrl+C (and
// Ctrl+\) still raise their signals, which end the run in good order at any moment.
void Terminal::State::EnterRawMode() {
  rawMode = true;
  raw();
  noecho();
  nonl();
  typeahead(-1);  // we read the keys; ncurses must not stop drawing when some are waiting
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  termios t{};
  tcgetattr(options.inputFd, &t);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_lflag |= ISIG;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(options.inputFd, TCSANOW, &t);
  def_prog_mode();
  rows = LINES;
  cols = COLS;
}

// The colour pairs for the PC's 16 foreground and 8 background colours, or for 8 and 8, or none.
void Terminal::State::SetUpColours() {
  if (has_colors() && start_color() == OK) {
    // Pair 0 becomes the terminal's own colours, so every other pair, black included, is sent
    // explicitly and does not fall back to a light or themed default background.
    use_default_colors();
    if (COLORS >= 16 && COLOR_PAIRS >= 1 + 16 * 8) {
      colours = 16;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
          init_pair(static_cast<short>(1 + bg * 16 + fg), static_cast<short>(TerminalColour(fg)),
                    static_cast<short>(TerminalColour(bg)));
        }
      }
    } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
      // 64 pairs, of which pair 0 is fixed: grey on black takes it, as the likeliest default.
      colours = 8;
      for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 8; ++fg) {
          int pair = bg * 8 + (fg ^ 7);
          if (pair != 0) {
            init_pair(static_cast<short>(pair), static_cast<short>(TerminalColour(fg)),
                      static_cast<short>(TerminalColour(bg)));
          }
        }
      }
    }
  }
}

// What each PC character shows as: its Unicode glyph where the terminal can show it in one cell.
void Terminal::State::SetUpGlyphs(bool utf8) {
  for (int c = 0; c < 256; ++c) {
    char32_t u = Cp437ToUnicode(static_cast<std::uint8_t>(c));
    bool fits = utf8 ? wcwidth(static_cast<wchar_t>(u)) == 1 : u < 0x80;
    glyphs[c] = fits ? static_cast<wchar_t>(u) : L'?';
  }
}

// Cursor shapes: DECSCUSR where the terminal description or its name says it is understood, the
// Linux console's own sizes there.
void Terminal::State::SetUpCursorShapes(const std::string& term) {
  std::string ss = Capability("Ss");
  bool styleByName = std::any_of(std::begin(kCursorStyleTerms), std::end(kCursorStyleTerms),
                                 [&](std::string_view t) { return StartsWith(term, t); }) ||
                     (StartsWith(term, "screen") && std::getenv("TMUX") != nullptr);
  if (StartsWith(term, "linux")) {
    const char* sizes[] = {"", "\033[?2c", "\033[?3c", "\033[?4c", "\033[?5c", "\033[?6c"};
    for (int i = 1; i < 6; ++i) shapeCodes[i] = sizes[i];
    shapeReset = "\033[?0c";
  } else if (!ss.empty() || styleByName) {
    auto style = [&](int n) {
      if (ss.empty()) return "\033[" + std::to_string(n) + " q";
      return WithoutPadding(tiparm(ss.c_str(), n));
    };
    shapeCodes[static_cast<int>(CursorShape::kUnderline)] = style(3);  // blinking underline
    for (CursorShape big : {CursorShape::kLowerThird, CursorShape::kLowerHalf,
                            CursorShape::kTwoThirds, CursorShape::kBlock}) {
      shapeCodes[static_cast<int>(big)] = style(1);  // blinking block
    }
    std::string se = Capability("Se");
    shapeReset = se.empty() ? std::string("\033[0 q") : WithoutPadding(se);
  }
}

// Keys: the built-in rules plus what the terminal description says.
void Terminal::State::SetUpKeys(const std::string& term, bool utf8) {
  KeyDecoder::Options keys;
  keys.utf8 = utf8;
  keys.backspaceByte = saved.c_cc[VERASE] == 8 ? 8 : 127;
  keys.shiftedFunctionKeysAsF11Up =
      Capability("kf13") == "\033[25~" || StartsWith(term, "linux") || StartsWith(term, "rxvt");
  decoder = KeyDecoder(keys);
  const std::pair<const char*, int> taught[] = {
      {"kcuu1", key::kUp},     {"kcud1", key::kDown},    {"kcub1", key::kLeft},
      {"kcuf1", key::kRight},  {"khome", key::kHome},    {"kend", key::kEnd},
      {"kpp", key::kPgUp},     {"knp", key::kPgDn},      {"kich1", key::kIns},
      {"kdch1", key::kDel},    {"kcbt", key::kShiftTab}, {"kHOM5", key::kCtrlHome},
      {"kEND5", key::kCtrlEnd}};
  for (const auto& [cap, code] : taught) {
    std::string seq = Capability(cap);
    if (!seq.empty()) decoder.AddSequence(seq, code);
  }
  for (int i = 0; i < 10; ++i) {
    std::string seq = Capability(("kf" + std::to_string(i + 1)).c_str());
    if (!seq.empty()) decoder.AddSequence(seq, key::kF1 - i);
  }
  if (!keys.shiftedFunctionKeysAsF11Up) {
    for (int i = 0; i < 2; ++i) {
      std::string seq = Capability(("kf" + std::to_string(i + 11)).c_str());
      if (!seq.empty()) decoder.AddSequence(seq, key::kF11 - i);
    }
  }
}

// What a fatal signal's handler writes before the process ends: cancel any half-sent sequence,
// plain colours, the normal cursor, and leave the alternate screen.
void Terminal::State::ArmRestore() {
  std::string restore = "\030" + WithoutPadding(Capability("sgr0")) +
                        WithoutPadding(Capability("cnorm")) + shapeReset +
                        WithoutPadding(Capability("rmcup"));
  restore.resize(std::min(restore.size(), sizeof restoreData.bytes));
  std::memcpy(restoreData.bytes, restore.data(), restore.size());
  restoreData.length = restore.size();
  restoreData.inputFd = options.inputFd;
  restoreData.outputFd = options.outputFd;
  restoreData.saved = saved;
  restoreArmed = 1;
}

// Gives the terminal back as it was found, undoing in reverse whatever the start took: the
// destructor's work, and a failed start's. lastScreen: leave the last screen in view.
void Terminal::State::GiveBack(bool lastScreen) {
  restoreArmed = 0;
  const bool started = screen != nullptr;
  if (started) {
    set_term(screen);
    if (shapeSent && !shapeReset.empty()) {
      ssize_t ignored = write(options.outputFd, shapeReset.data(), shapeReset.size());
      (void)ignored;
    }
    curs_set(1);
    endwin();
    if (lastScreen) WriteLastScreen();
    delscreen(screen);
    screen = nullptr;
  }
  if (out != nullptr) std::fclose(out);
  if (in != nullptr) std::fclose(in);
  out = in = nullptr;
  if (rawMode) tcsetattr(options.inputFd, TCSANOW, &saved);
  if (winchInstalled) sigaction(SIGWINCH, &oldWinch, nullptr);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (fatalInstalled[i]) sigaction(kFatalSignals[i], &oldFatal[i], nullptr);
  }
  if (started) terminalExists = 0;
}

// The last screen as plain text with colours, row by row up to the last row that shows anything.
void Terminal::State::WriteLastScreen() const {
  auto blank = [this](int row) {
    for (int c = 1; c <= kCols; ++c) {
      const std::uint8_t ch = video.ch(row, c), attr = video.attr(row, c);
      if ((ch != ' ' && ch != 0 && ch != 255) || (attr & 0x70) != 0) return false;
    }
    return true;
  };
  int last = kRows;
  while (last > 0 && blank(last)) --last;
  std::string text;
  for (int r = 1; r <= last; ++r) {
    int shownAttr = -1;
    for (int c = 1; c <= kCols; ++c) {
      const int attr = video.attr(r, c);
      if (colours > 0 && attr != shownAttr) {
        const int fg = TerminalColour(attr & 15), bg = TerminalColour((attr >> 4) & 7);
        text += "\033[0;" + std::to_string(fg < 8 ? 30 + fg : 90 + fg - 8) + ";" +
                std::to_string(40 + bg) + ((attr & 0x80) != 0 ? ";5m" : "m");
        shownAttr = attr;
      }
      char bytes[MB_LEN_MAX];
      std::mbstate_t state{};
      const std::size_t n = std::wcrtomb(bytes, glyphs[video.ch(r, c)], &state);
      text.append(bytes, n == static_cast<std::size_t>(-1) ? 0 : n);
    }
    text += colours > 0 ? "\033[0m\r\n" : "\r\n";
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t w = write(options.outputFd, text.data() + done, text.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
}

}  // namespace quillet::platform
