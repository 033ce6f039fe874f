// The byte stream to the printer port that OutputDevice names: line ends, the column count with
// its automatic line end on parallel ports, the tab rule, buffering, and the device time-out
// retries.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ports/port.hpp"
#include "printer/printer_state.hpp"

namespace quillet::printer {

// The port a device text names, by its first five characters compared without regard to case
// ("LPT1:", "lpt2:", "COM1:9600,..."); nothing for any other text.
std::optional<platform::PortId> PortOf(std::string_view OutputDevice);

// Whether the options of a serial port's device text ask for the line feed of each line end:
// "lf" among the fields after the stop bits ("9600,n,8,1,asc,lf,tb1024"), in any case.
bool SerialLineFeeds(std::string_view options);

// How many device time-outs in a row of writes are retried before error 24 is raised; the count
// lives in PrinterState::TimeoutRetries and only the set-up and the turn-paper prompt reset it.
inline constexpr int kTimeoutRetryLimit = 7;

class OutputChannel {
 public:
  // Opens the channel. Throws TrappedError 68 when the device names none of the four ports
  // (nothing is written anywhere), or the port's own error when it cannot be opened.
  OutputChannel(platform::PortOpener& ports, PrinterState& state, std::string_view OutputDevice);
  ~OutputChannel();  // drops the port; call Finish() or Close() to hear how the job went
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;

  // A text without a line end, and a text followed by a line end (CR LF). Every carriage return
  // is followed by a line feed; a serial line without the "lf" option gets no line feed after a
  // carriage return in anything the channel sends.
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  // Blanks up to column n (after a line end when the count is already past it).
  void TabTo(int n);
  // A piece of a line: a text as Write() takes it, or, when tab is not 0, TabTo(tab).
  struct Piece {
    std::string_view text;
    int tab = 0;
  };
  // The pieces in order, exactly as the Write() and TabTo() calls they stand for, then the
  // line's end: a sheet's page line in one call, printed for every line of every side.
  void WriteLinePieces(std::initializer_list<Piece> pieces);
  // Bytes straight to the port after everything written before them: not counted as columns.
  void SendRaw(std::string_view bytes);
  // Printer commands among the text, in order, not counted as columns.
  void WriteControl(std::string_view bytes);
  // Everything written so far reaches the port. A serial channel also flushes at each line end.
  void Flush();
  // Flushes and waits until the printer holds everything (a network printer has acknowledged
  // it), under the time-out retries. A key gives the wait up: false, and the caller abandons.
  bool Deliver();
  // A key ended the job: of what is composed and not yet handed over, the port gets what it
  // takes without waiting and the rest is dropped. From then on nothing waits: `reset`, and
  // whatever follows it up to Finish() or Close(), gets one short try there and the port is
  // dropped (Port::Abort), so the stop takes about a second whatever the printer does.
  void Abandon(std::string_view reset);
  // The end of side one of a double-sided job. A spooler's port ends its job there: `reset`
  // goes out and the port is finished as by Finish(), so that side one prints before the paper
  // is turned; any other port is flushed. False when a key gave the wait up: the port has then
  // been abandoned and the key is left for the caller to take.
  bool EndSide(std::string_view reset);
  // After EndSide: the spooler has said that side one is printed (a CUPS job completed), so
  // nothing is left to wait for before the paper is turned.
  bool SideSaidPrinted() const { return sideSaidPrinted_; }
  // The start of side two: a spooler's port opens a new job that begins with `setup`; true
  // when it did (any other port goes on with the stream it has).
  bool BeginSide(std::string_view setup);
  // What a spooler calls the job: the document, and whether it prints in two sides' jobs
  // ("REPORT.TXT (side 1 of 2)"); side two is named when it begins. A job the printer's
  // duplexer prints in one pass says at which edge its sheets are bound.
  void NameJobs(std::string document, int sides,
                platform::Binding binding = platform::Binding::kNone);
  // The end of the job at this port: `last` (the printer reset) goes out, then the port is
  // closed and must say that it took the job: every byte acknowledged by a network printer, a
  // command exited with status 0, a PDF written, a spooler's job printed. A key while this
  // waits gives it up: the port is abandoned with `last` and false is returned, the key left
  // for the caller to take. A failure throws its error (the port dropped). True at once when
  // the channel is closed.
  bool Finish(std::string_view last = {});
  // Finish() without keys: each wait runs under the time-out retries. Writing afterwards
  // raises 52.
  void Close();
  // Lets the port go at once without a word (a signal ends the run, a destructor): never throws.
  void Drop() noexcept;

  bool open() const { return port_ != nullptr; }
  // A key has stopped the job: the end only gives the port its short try.
  bool stopped() const { return stopped_; }
  int column() const;
  bool serial() const { return serial_; }

 private:
  int& Column();
  int Width() const;
  void Put(char c);
  void LineEnd();
  void Send(std::string_view bytes);
  std::size_t WritePort(std::string_view bytes);
  void FlushBuffer();
  void RequireOpen() const;
  void OpenPort();
  bool Conclude();
  void DropAfterStop() noexcept;
  void CountTimeout(const char* what);

  platform::PortOpener& ports_;
  std::string options_;  // the device text after the port name, for opening again
  std::unique_ptr<platform::Port> port_;
  bool betweenSides_ = false;     // a spooler's job of side one has ended
  bool sideSaidPrinted_ = false;  // and its spooler said it is printed
  std::string document_;          // for the spooler's job names
  int sides_ = 1, side_ = 0;
  platform::Binding binding_ = platform::Binding::kNone;
  bool stopped_ = false;  // a key stopped the job: buffer_ holds what the end will try
  PrinterState& state_;
  platform::PortId id_;
  bool serial_;
  int serialColumn_ = 0;        // a serial port's count starts afresh at each open
  bool dropLineFeeds_ = false;  // a serial line without the "lf" option
  bool afterCr_ = false;        // the last byte the port took was a carriage return
  std::string buffer_;
};

}  // namespace quillet::printer
