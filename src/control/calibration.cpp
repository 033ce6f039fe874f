#include "control/calibration.hpp"

#include "platform/errors.hpp"
#include "platform/ports/port_value.hpp"
#include "platform/ports/ports_file.hpp"
#include "printer/calibration_sheets.hpp"
#include "printer/output_channel.hpp"
#include "printer/printer_state.hpp"

namespace quillet::control {
namespace {

constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};

// A whole job to the port: opened, sent, and closed once the port has said it took it.
void PrintJob(platform::PortOpener& ports, const std::string& device, std::string_view bytes) {
  printer::PrinterState state;
  printer::OutputChannel channel(ports, state, device);
  channel.SendRaw(bytes);
  channel.Close();
}

enum class Answer { kYes, kNo, kQuit };

// Asks until the answer is one of the keys offered: y, n, or q (in either case).
Answer AskYesNo(CalibrationTalk& talk, std::string_view question) {
  for (;;) {
    const std::optional<std::string> line = talk.Ask(question);
    if (!line) return Answer::kQuit;
    std::string word;
    for (char c : *line) {
      if (c != ' ' && c != '\t')
        word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    if (word == "y") return Answer::kYes;
    if (word == "n") return Answer::kNo;
    if (word == "q") return Answer::kQuit;
    talk.Say("Please answer y or n, or q to quit.\n");
  }
}

// Enter goes on; q quits. Anything else asks again.
bool AskToGoOn(CalibrationTalk& talk, std::string_view question) {
  for (;;) {
    const std::optional<std::string> line = talk.Ask(question);
    if (!line) return false;
    const std::size_t first = line->find_first_not_of(" \t");
    if (first == std::string::npos) return true;
    if (line->substr(first) == "q" || line->substr(first) == "Q") return false;
    talk.Say("Please press Enter, or q and Enter to quit.\n");
  }
}

int Quit(CalibrationTalk& talk, std::string* failure) {
  talk.Say("Nothing was stored.\n");
  if (failure)
    *failure = FailureLine(err::kStoppedByUser, "the calibration was left before its end");
  return err::kStoppedByUser;
}

}  // namespace

int Calibrate(platform::PortOpener& ports, CalibrationTalk& talk, const CalibrationRequest& request,
              std::string* failure) {
  const std::string port = kNames[static_cast<int>(request.port)];
  // Answers that could not be stored are not asked for: the file is looked at first.
  try {
    platform::PortsFile::RequireStorable(request.portsFile);
  } catch (const platform::PortsFileError& e) {
    if (failure) *failure = std::string("quillet: ") + e.what();
    return 2;
  }
  // The sheets never go into the file the answers are stored in.
  ports.Protect(request.portsFile);
  talk.Say("Side two of " + port + ", which leads to " + request.where +
           ".\nQuillet prints the fronts of two sheets, you put them back as for side two, it "
           "prints their backs\nand asks two questions. Nothing is stored before both are "
           "answered.\n\nPut at least two sheets of paper in the feeder.\n");
  try {
    if (!AskToGoOn(talk, "Press Enter to print the fronts, or q and Enter to quit. ")) {
      return Quit(talk, failure);
    }
    PrintJob(ports, request.device, printer::CalibrationFronts());
    talk.Say(
        "\nThe fronts say SHEET 1 and SHEET 2. Take both sheets from the printer as they lie, "
        "keeping\ntheir order. Turn them over together by their long edge (the end that went "
        "into the printer\nfirst goes in first again), and put them back in the feeder as the "
        "blank paper went in.\n");
    if (!AskToGoOn(talk, "Press Enter to print the backs, or q and Enter to quit. ")) {
      return Quit(talk, failure);
    }
    PrintJob(ports, request.device, printer::CalibrationBacks());
  } catch (const TrappedError& e) {
    talk.Say("The sheets could not be printed; nothing was stored.\n");
    if (failure) *failure = FailureLine(e.number(), e.detail());
    return e.number();
  }
  talk.Say("\nLook at the sheet whose front says SHEET 1.\n");
  const Answer own = AskYesNo(talk, "Does its back say BACK 1? (y/n, q quits) ");
  if (own == Answer::kQuit) return Quit(talk, failure);
  const Answer upright = AskYesNo(
      talk,
      "Does the TOP EDGE on its back lie along the same edge of the paper as the TOP EDGE on "
      "its front?\n(y/n, q quits) ");
  if (upright == Answer::kQuit) return Quit(talk, failure);

  const platform::Backs backs{own == Answer::kNo, upright == Answer::kNo};
  const std::string lines =
      "  " + port + ".backs = " + platform::PortsFile::OrderWord(backs.reversed) + "\n  " + port +
      ".backs-turned = " + platform::PortsFile::TurnedWord(backs.turned) + "\n";
  try {
    platform::PortsFile::StoreBacks(request.portsFile, request.port, backs);
  } catch (const platform::PortsFileError& e) {
    talk.Say("\nThe answers could not be stored: " + std::string(e.what()) +
             "\nTo keep them, add these lines to the ports file by hand:\n" + lines);
    if (failure) *failure = std::string("quillet: ") + e.what();
    return 2;
  }
  talk.Say("\nStored for " + port + " in " + platform::ShownText(request.portsFile, 200) + ":\n" +
           lines + "Side two of " + port + "'s jobs turned over by hand now prints " +
           (backs.reversed ? "from the last sheet" : "from sheet 1") +
           (backs.turned ? ", each back turned half a turn" : ", the backs as they were") +
           ".\nTurn the stack over by its long edge for a booklet and by its short edge for "
           "portrait pages,\nas the turn-paper prompt says. To undo it, delete those lines from "
           "the file (or set them\nto in-order and no), or calibrate again.\n");
  return 0;
}

}  // namespace quillet::control
