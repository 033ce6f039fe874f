#include "control/cups_options.hpp"

#include <charconv>
#include <cstdint>

#include "platform/cp437.hpp"
#include "platform/ports/port_value.hpp"

namespace quillet::control {
namespace {

struct Choice {
  std::string_view name, text;
  void (*apply)(CupsJob&);
};

// One option of the queue: its PPD keyword, the words a dialog shows, its group, its default
// and its choices. A new option is one row.
struct Option {
  std::string_view name, text;
  bool installable;
  std::string_view defaultChoice;
  std::vector<Choice> choices;
};

void Layout(CupsJob& job, const char* orientation, const char* sides) {
  job.settings.Orientation = orientation;
  job.settings.Sides = sides;
}

const std::vector<Option>& Options() {
  static const std::vector<Option> kOptions = {
      {"QuilletLayout",
       "Layout",
       false,
       "Booklet",
       {{"Booklet", "Booklet", [](CupsJob& j) { Layout(j, "L", "D"); }},
        {"TwoUp", "Two-up", [](CupsJob& j) { Layout(j, "L", "S"); }},
        {"Portrait", "Portrait", [](CupsJob& j) { Layout(j, "P", "S"); }},
        {"PortraitDuplex", "Portrait double-sided", [](CupsJob& j) { Layout(j, "P", "D"); }}}},
      {"QuilletBorder",
       "Border",
       false,
       "None",
       {{"None", "None", [](CupsJob& j) { j.settings.BorderCode = 255; }},
        {"Double", "Double line", [](CupsJob& j) { j.settings.BorderCode = 201; }},
        {"DoubleTop", "Double top and bottom", [](CupsJob& j) { j.settings.BorderCode = 213; }},
        {"DoubleSide", "Double sides", [](CupsJob& j) { j.settings.BorderCode = 214; }},
        {"Block", "Solid block", [](CupsJob& j) { j.settings.BorderCode = 219; }}}},
      {"QuilletPageNumbers",
       "Page numbers",
       false,
       "False",
       {{"False", "No", [](CupsJob& j) { j.settings.Numbers = "N"; }},
        {"True", "Yes", [](CupsJob& j) { j.settings.Numbers = "Y"; }}}},
      {"QuilletBlankPageMessage",
       "Blank page message",
       false,
       "True",
       {{"False", "No", [](CupsJob& j) { j.settings.BlankPageMessage = "N"; }},
        {"True", "Yes", [](CupsJob& j) { j.settings.BlankPageMessage = "Y"; }}}},
      // A thick booklet: its sheets folded in signatures, its inner sheets' pages moved toward
      // the fold by the paper's thickness (see the booklet settings).
      {"QuilletSignature",
       "Sheets per signature",
       false,
       "0",
       {{"0", "One signature", [](CupsJob& j) { j.settings.Signature = 0; }},
        {"1", "1", [](CupsJob& j) { j.settings.Signature = 1; }},
        {"2", "2", [](CupsJob& j) { j.settings.Signature = 2; }},
        {"3", "3", [](CupsJob& j) { j.settings.Signature = 3; }},
        {"4", "4", [](CupsJob& j) { j.settings.Signature = 4; }},
        {"5", "5", [](CupsJob& j) { j.settings.Signature = 5; }},
        {"6", "6", [](CupsJob& j) { j.settings.Signature = 6; }},
        {"8", "8", [](CupsJob& j) { j.settings.Signature = 8; }},
        {"10", "10", [](CupsJob& j) { j.settings.Signature = 10; }},
        {"12", "12", [](CupsJob& j) { j.settings.Signature = 12; }},
        {"16", "16", [](CupsJob& j) { j.settings.Signature = 16; }}}},
      {"QuilletCreep",
       "Creep (paper thickness)",
       false,
       "0",
       {{"0", "None", [](CupsJob& j) { j.settings.Creep = "0"; }},
        {"0.05", "0.05 mm", [](CupsJob& j) { j.settings.Creep = "0.05"; }},
        {"0.1", "0.1 mm", [](CupsJob& j) { j.settings.Creep = "0.1"; }},
        {"0.15", "0.15 mm", [](CupsJob& j) { j.settings.Creep = "0.15"; }},
        {"0.2", "0.2 mm", [](CupsJob& j) { j.settings.Creep = "0.2"; }},
        {"0.25", "0.25 mm", [](CupsJob& j) { j.settings.Creep = "0.25"; }},
        {"0.3", "0.3 mm", [](CupsJob& j) { j.settings.Creep = "0.3"; }}}},
      {"PageSize",
       "Media Size",
       false,
       "Letter",
       {{"Letter", "US Letter", [](CupsJob& j) { j.paper = platform::PaperSize::kLetter; }},
        {"A4", "A4", [](CupsJob& j) { j.paper = platform::PaperSize::kA4; }},
        {"Legal", "US Legal", [](CupsJob& j) { j.paper = platform::PaperSize::kLegal; }}}},
      {"Duplexer",
       "Duplexer",
       true,
       "False",
       {{"False", "Not installed", [](CupsJob& j) { j.duplexer = false; }},
        {"True", "Installed", [](CupsJob& j) { j.duplexer = true; }}}},
  };
  return kOptions;
}

// The texts a job may set: header and footer (not PPD options: they are free text).
constexpr std::string_view kHeader = "QuilletHeader", kFooter = "QuilletFooter";
constexpr std::size_t kTextLimit = 255;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const Option* Find(std::string_view name) {
  for (const Option& o : Options()) {
    if (SameName(o.name, name)) return &o;
  }
  return nullptr;
}

// Sets one option; the reason when the value is not one of its choices.
std::optional<std::string> Apply(const Option& option, std::string_view value, CupsJob& job) {
  for (const Choice& c : option.choices) {
    if (SameName(c.name, value)) {
      c.apply(job);
      return std::nullopt;
    }
  }
  // The values a boolean option is also given by the tools ("yes", "on", "no", "off").
  if (option.choices.size() == 2 && option.choices[1].name == "True") {
    for (std::string_view yes : {"yes", "on", "1"}) {
      if (SameName(value, yes)) return Apply(option, "True", job);
    }
    for (std::string_view no : {"no", "off", "0"}) {
      if (SameName(value, no)) return Apply(option, "False", job);
    }
  }
  std::string all;
  for (const Choice& c : option.choices) all += (all.empty() ? "" : ", ") + std::string(c.name);
  return std::string(option.name) + " has no choice \"" + platform::ShownText(value, 40) +
         "\": " + all;
}

// A header or footer text in the PC set; the reason when it cannot print.
std::optional<std::string> Text(std::string_view name, std::string_view value, std::string& to) {
  std::string text = platform::Utf8ToCp437(value);
  if (text.size() > kTextLimit) {
    return std::string(name) + " is longer than " + std::to_string(kTextLimit) + " characters";
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return std::string(name) + " holds a control character";
    }
  }
  to = text;
  return std::nullopt;
}

// media=, as the tools name sizes ("A4", "iso_a4_210x297mm", "na_letter_8.5x11in").
std::optional<platform::PaperSize> MediaSize(std::string_view media) {
  for (const auto& [size, name] : platform::kPaperNames) {
    if (SameName(media, name)) return size;
  }
  if (media.starts_with("iso_a4_")) return platform::PaperSize::kA4;
  if (media.starts_with("na_letter_")) return platform::PaperSize::kLetter;
  if (media.starts_with("na_legal_")) return platform::PaperSize::kLegal;
  return std::nullopt;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> SplitCupsOptions(
    std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  auto blank = [&] { return text[i] == ' ' || text[i] == '\t' || text[i] == '\n'; };
  while (i < text.size()) {
    if (blank()) {
      ++i;
      continue;
    }
    std::string name;
    while (i < text.size() && !blank() && text[i] != '=') name += text[i++];
    if (i >= text.size() || text[i] != '=') {
      if (name.size() > 2 && name.starts_with("no")) {
        out.emplace_back(name.substr(2), "false");
      } else {
        out.emplace_back(name, "true");
      }
      continue;
    }
    ++i;  // '='
    std::string value;
    while (i < text.size() && !blank()) {
      const char c = text[i];
      if (c == '\'' || c == '"') {
        const std::size_t close = text.find(c, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        for (std::size_t k = i + 1; k < close; ++k) {
          if (text[k] == '\\' && k + 1 < close) ++k;
          value += text[k];
        }
        i = close + 1;
      } else if (c == '\\' && i + 1 < text.size()) {
        value += text[i + 1];
        i += 2;
      } else {
        value += c;
        ++i;
      }
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::optional<std::string> ReadCupsJob(std::string_view ppd, std::string_view options,
                                       std::string_view title, std::string_view copies,
                                       CupsJob& job) {
  for (const Option& o : Options()) {
    if (auto why = Apply(o, o.defaultChoice, job)) return why;
  }
  job.settings.Footer.clear();
  if (auto why = Text("the job's title", title, job.settings.Header)) {
    job.settings.Header.clear();  // a title that cannot print leaves the header empty
  }
  // The queue's defaults, as the administrator set them in its PPD.
  for (std::size_t at = 0; at < ppd.size();) {
    std::size_t end = ppd.find('\n', at);
    if (end == std::string_view::npos) end = ppd.size();
    const std::string_view line = ppd.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("*Default")) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const Option* o = Find(line.substr(8, colon - 8));
    if (o == nullptr) continue;
    if (auto why = Apply(*o, Trim(line.substr(colon + 1)), job)) {
      return "the queue's PPD: " + *why;
    }
  }
  const auto split = SplitCupsOptions(options);
  if (!split) return std::string("the job's options cannot be read: a quote is not closed");
  for (const auto& [name, value] : *split) {
    if (SameName(name, kHeader)) {
      if (auto why = Text(kHeader, value, job.settings.Header)) return why;
    } else if (SameName(name, kFooter)) {
      if (auto why = Text(kFooter, value, job.settings.Footer)) return why;
    } else if (const Option* o = Find(name)) {
      if (auto why = Apply(*o, value, job)) return why;
    } else if (SameName(name, "media")) {
      // A list such as "A4,tray1": the first size named.
      std::string_view rest = value;
      while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (const auto size = MediaSize(rest.substr(0, comma))) {
          job.paper = *size;
          break;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (name.size() >= 7 && SameName(std::string_view(name).substr(0, 7), "quillet")) {
      std::string known;
      for (const Option& o : Options()) {
        if (o.name.starts_with("Quillet")) known += std::string(o.name) + ", ";
      }
      return "no option is named " + platform::ShownText(name, 40) + ": " + known +
             std::string(kHeader) + ", " + std::string(kFooter);
    }
  }
  int n = 0;
  const auto [end, ec] = std::from_chars(copies.data(), copies.data() + copies.size(), n);
  if (ec != std::errc() || end != copies.data() + copies.size() || n < 1 || n > 99) {
    return "copies must be a number from 1 to 99, not \"" + platform::ShownText(copies, 20) + "\"";
  }
  job.copies = n;
  job.settings.Copies = static_cast<std::int16_t>(n);
  return std::nullopt;
}

std::string QueuePpd(PrinterKind kind, platform::PaperSize paper) {
  const bool pcl = kind == PrinterKind::kPcl;
  std::string p;
  auto line = [&p](std::string_view s) {
    p += s;
    p += '\n';
  };
  line("*PPD-Adobe: \"4.3\"");
  line("*% A booklet queue: text is paginated and laid out by quillet-cups.");
  line("*FormatVersion: \"4.3\"");
  line("*FileVersion: \"" QUILLET_VERSION "\"");
  line("*LanguageVersion: English");
  line("*LanguageEncoding: ISOLatin1");
  line(pcl ? "*PCFileName: \"QLTPCL.PPD\"" : "*PCFileName: \"QLTPDF.PPD\"");
  line("*Manufacturer: \"Quillet\"");
  line(pcl ? "*Product: \"(Quillet Booklet PCL)\"" : "*Product: \"(Quillet Booklet PDF)\"");
  line(pcl ? "*ModelName: \"Quillet Booklet PCL\"" : "*ModelName: \"Quillet Booklet PDF\"");
  line(pcl ? "*ShortNickName: \"Quillet Booklet PCL\"" : "*ShortNickName: \"Quillet Booklet PDF\"");
  line(pcl ? "*NickName: \"Quillet Booklet, PCL printer\""
           : "*NickName: \"Quillet Booklet, PDF printer\"");
  line("*PSVersion: \"(3010.000) 0\"");
  line("*LanguageLevel: \"3\"");
  line("*ColorDevice: False");
  line("*DefaultColorSpace: Gray");
  line("*FileSystem: False");
  line("*Throughput: \"20\"");
  line("*LandscapeOrientation: Plus90");
  line("*TTRasterizer: Type42");
  line(pcl ? "*cupsFilter2: \"text/plain application/vnd.hp-PCL 0 quillet-cups\""
           : "*cupsFilter2: \"text/plain application/pdf 0 quillet-cups\"");
  line("*cupsLanguages: \"en\"");

  std::string_view paperName = "Letter";
  for (const auto& [size, name] : platform::kPaperNames) {
    if (size == paper) paperName = name;
  }
  struct Size {
    std::string_view name, text, points, area;
  };
  constexpr Size kSizes[] = {{"Letter", "US Letter", "612 792", "18 36 594 756"},
                             {"A4", "A4", "595 842", "18 36 577 806"},
                             {"Legal", "US Legal", "612 1008", "18 36 594 972"}};
  auto sizes = [&](std::string_view keyword, bool ui) {
    const std::string k(keyword);
    if (ui) {
      line("*OpenUI *" + k + (keyword == "PageSize" ? "/Media Size" : "") + ": PickOne");
      line("*OrderDependency: 10 AnySetup *" + k);
    }
    line("*Default" + k + ": " + std::string(paperName));
    for (const Size& s : kSizes) {
      const std::string head = "*" + k + " " + std::string(s.name) + "/" + std::string(s.text);
      if (keyword == "ImageableArea") {
        line(head + ": \"" + std::string(s.area) + "\"");
      } else if (keyword == "PaperDimension") {
        line(head + ": \"" + std::string(s.points) + "\"");
      } else {
        line(head + ": \"<</PageSize[" + std::string(s.points) + "]>>setpagedevice\"");
      }
    }
    if (ui) line("*CloseUI: *" + k);
  };

  auto ui = [&](const Option& o) {
    const std::string k(o.name);
    const bool boolean = o.choices.size() == 2 && o.choices[1].name == "True";
    line("*OpenUI *" + k + "/" + std::string(o.text) + (boolean ? ": Boolean" : ": PickOne"));
    line("*OrderDependency: 20 AnySetup *" + k);
    line("*Default" + k + ": " + std::string(o.defaultChoice));
    for (const Choice& c : o.choices) {
      line("*" + k + " " + std::string(c.name) + "/" + std::string(c.text) + ": \"\"");
    }
    line("*CloseUI: *" + k);
  };

  line("*OpenGroup: InstallableOptions/Installed Options");
  for (const Option& o : Options()) {
    if (o.installable) ui(o);
  }
  line("*CloseGroup: InstallableOptions");
  line("*OpenGroup: General/General");
  sizes("PageSize", true);
  sizes("PageRegion", true);
  line("*CloseGroup: General");
  sizes("ImageableArea", false);
  sizes("PaperDimension", false);
  line("*OpenGroup: Booklet/Booklet");
  for (const Option& o : Options()) {
    if (!o.installable && o.name != "PageSize") ui(o);
  }
  line("*CloseGroup: Booklet");
  line("*DefaultFont: Courier");
  line("*Font Courier: Standard \"(002.004S)\" Standard ROM");
  return p;
}

}  // namespace quillet::control
