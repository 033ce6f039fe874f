// The printer ports: two parallel (LPT1, LPT2) and two serial (COM1, COM2). A Port is a byte
// sink; line ends, column counts and retries belong to the output channel above it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::platform {

enum class PortId { kLpt1 = 0, kLpt2 = 1, kCom1 = 2, kCom2 = 3 };

inline constexpr bool IsSerial(PortId id) {
  return id == PortId::kCom1 || id == PortId::kCom2;
}

// How long a device may take no byte before the write reports a time-out.
inline constexpr int kDeviceTimeoutSeconds = 10;

// How many time-outs' worth a printer that says it is out of paper or offline, or a network
// printer that refuses the connection (busy with another job), is waited for before its error
// ends the job: 30, 5 minutes at the device time-out.
inline constexpr int kPrinterWaitTimeouts = 30;

// Where a sheet printed on both sides by the printer is bound: none (one side only), the long
// edge (portrait pages turned like a book's) or the short edge (a landscape booklet's sheets).
enum class Binding { kNone, kLongEdge, kShortEdge };

// How the printer on a port takes the backs of a double-sided job turned over by hand: in the
// order side one printed them (the first back on the first sheet) or reversed, and the right
// way up or with each back turned half a turn. The ports file's "LPT1.backs = reversed" and
// "LPT1.backs-turned = yes" say so; the defaults are in order and not turned.
struct Backs {
  bool reversed = false;
  bool turned = false;
  bool operator==(const Backs&) const = default;
};

class Port {
 public:
  virtual ~Port() = default;
  // Hands bytes to the device and returns how many it took: all of them, or fewer when the device
  // took none for the time-out. Every other failure throws TrappedError with its number.
  virtual std::size_t Write(std::string_view bytes) = 0;
  // Waits until the device holds everything written: a network printer has acknowledged every
  // byte; at the end of the job (last) a command, its input ended, has exited. False when the
  // time-out passes without progress; the caller counts that as a time-out and may ask again.
  virtual bool Drain(bool last) {
    (void)last;
    return true;
  }
  // Ends the connection; waits for a pipe's command. Throws on failure.
  virtual void Close() = 0;
  // Drops the port at once (a key stopped the job, a signal ends the run, the port is given up
  // on): `last` (the printer reset) gets one short try, and nothing else still on its way
  // reaches the device: a connection is reset, a command that does not end within that try is
  // ended with everything it started. Never throws; takes about a second at most.
  virtual void Abort(std::string_view last) noexcept {
    try {
      if (!last.empty()) Write(last);
      Close();
    } catch (...) {
    }
  }
  // A spooler's port (a command, a network printer): each sheet-side pass is a job of its own.
  virtual bool Spooled() const { return false; }
  // The port and where it leads, for error messages ("LPT1 (/dev/usb/lp0)").
  virtual std::string Where() const { return {}; }
  // What a spooler that names its jobs calls this one: the document, and the side among the
  // job's sides (side 0 of 1 for a single-sided job).
  virtual void NameJob(const std::string& document, int side, int sides) {
    (void)document;
    (void)side;
    (void)sides;
  }
  // Tells a spooler that the printer's duplexer prints the job on both sides of each sheet,
  // bound at the given edge (the stream asks for it too; a spooler may print a rendering).
  virtual void PrintBothSides(Binding binding) { (void)binding; }
  // Whether the port, once closed, has heard from its spooler that the job is printed (a CUPS
  // job completed): what it took is on paper, not merely on its way.
  virtual bool SaidPrinted() const { return false; }
};

// Called before a port starts to wait on its device and about ten times a second while it
// waits, so that the screen stays current. Returning false gives a write's wait up: the write
// returns what the device took so far.
using WaitHook = std::function<bool()>;
// Shows what a port waits for on the message window's status line ("Side one at OFFICE:
// processing, 2 sheets printed"); an empty text clears it.
using StatusHook = std::function<void(const std::string& text)>;

class PortOpener {
 public:
  virtual ~PortOpener() = default;
  // options: what follows the port name in the device text ("9600,n,8,1,asc,lf,tb1024"), or
  // empty. Throws TrappedError when the port cannot be opened.
  virtual std::unique_ptr<Port> Open(PortId id, std::string_view options) = 0;
  // A file of the run that no port may write into (the document, the settings file, the cover
  // sheet, the font), by its path; it need not exist yet. Each call adds one. Opening a port
  // that leads to one of them then throws TrappedError 55.
  virtual void Protect(std::string path) { (void)path; }
  // Throws TrappedError 55, as Open would, when the port leads into a file of the run; only
  // looks at where it leads, opens nothing and waits for nothing.
  virtual void RefuseRunFile(PortId id) const { (void)id; }
  // The folder whose page files (every name with the extension) no port may lead to, likewise.
  virtual void ProtectPageFiles(std::string folder, std::string_view extension) {
    (void)folder;
    (void)extension;
  }
  // Whether the printer behind the port is declared to print both sides of a sheet itself.
  virtual bool Duplex(PortId id) const {
    (void)id;
    return false;
  }

  // How the printer behind the port takes the backs of a job turned over by hand.
  virtual Backs BacksOf(PortId id) const {
    (void)id;
    return {};
  }

  void SetWaitHook(WaitHook hook) { waitHook_ = std::move(hook); }
  // Calls the hook; true (wait on) when there is none.
  bool WaitingGoesOn() const { return !waitHook_ || waitHook_(); }
  void SetStatusHook(StatusHook hook) { statusHook_ = std::move(hook); }
  void ShowStatus(const std::string& text) const {
    if (statusHook_) statusHook_(text);
  }
  // A port's printer keeps it waiting: said when the wait begins and again when its reason
  // changes ("LPT1 is out of paper: waiting for it, up to 5 minutes"), on the status line;
  // empty when the printer takes bytes again or the wait ends.
  void ShowWaiting(const std::string& text) const { ShowStatus(text); }

 private:
  WaitHook waitHook_;
  StatusHook statusHook_;
};

}  // namespace quillet::platform
