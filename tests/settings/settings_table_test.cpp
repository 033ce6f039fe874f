#include "settings/settings_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings_file.hpp"

namespace quillet::settings {
namespace {

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  return cells;
}

// "text" or "text"*N.
std::string Quoted(const std::string& cell) {
  const std::size_t close = cell.rfind('"');
  std::string text = cell.substr(1, close - 1);
  std::string out = text;
  if (close + 1 < cell.size() && cell[close + 1] == '*') {
    out.clear();
    for (int i = std::stoi(cell.substr(close + 2)); i > 0; --i) out += text;
  }
  return out;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kBorder:
      return "border";
    case Kind::kLetter:
      return "letter";
    case Kind::kDevice:
      return "device";
    case Kind::kCount:
      return "count";
    case Kind::kText:
      return "text";
    case Kind::kFileName:
      return "filename";
    case Kind::kMillimetres:
      return "millimetres";
    case Kind::kSheetList:
      return "sheets";
  }
  return "?";
}

std::string Dash(std::string_view text) {
  return text.empty() ? "-" : std::string(text);
}

// The job-case model reads its settings from tests/jobs/settings.tsv: the same rows, in the
// same order, with the same lines, defaults, readings and questions as the program's table.
TEST(SettingsTable, IsTheListTheJobCaseModelReads) {
  std::ifstream in(std::filesystem::path(QUILLET_SOURCE_DIR) / "tests/jobs/settings.tsv");
  ASSERT_TRUE(in) << "tests/jobs/settings.tsv";
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') rows.push_back(Cells(line));
  }
  const Settings defaults;
  ASSERT_EQ(rows.size(), SettingRows().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string>& c = rows[i];
    const SettingRow& row = SettingRows()[i];
    ASSERT_EQ(c.size(), 13u) << "row " << i + 1;
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(c[0], row.name);
    EXPECT_EQ(c[1], KindName(row.kind));
    EXPECT_EQ(std::stoi(c[2]), row.line);
    EXPECT_EQ(std::stoul(c[3]), row.kept);
    EXPECT_EQ(Quoted(c[4]), row.defaultText);
    EXPECT_EQ(Quoted(c[4]), FileText(row, defaults));
    EXPECT_EQ(c[5], row.upperCase ? "upper" : "-");
    EXPECT_EQ(c[6], Dash(row.reads));
    EXPECT_EQ(c[7], Dash(row.fallback ? std::string(1, row.fallback) : ""));
    EXPECT_EQ(c[8], row.question.name);
    EXPECT_EQ(Quoted(c[9]), row.question.allowed);
    EXPECT_EQ(std::stoi(c[10]), row.question.width);
    EXPECT_EQ(c[11],
              row.most == 0 ? "-" : std::to_string(row.least) + "-" + std::to_string(row.most));
    EXPECT_EQ(c[12], row.bookletPage ? "booklet" : "main");
  }
}

// The first ten lines are the ones every settings file has had, each one setting's; a later
// setting takes a later line; every question has a name of its own; each row names the member
// its kind needs.
TEST(SettingsTable, RowsAreWholeAndTheirLinesAndNamesTheirOwn) {
  std::set<int> lines;
  std::set<std::string_view> questions = {kCoverSheetQuestion.name, kSaveQuestion.name};
  for (const SettingRow& row : SettingRows()) {
    SCOPED_TRACE(std::string(row.name));
    if (row.line != 0) {
      EXPECT_TRUE(lines.insert(row.line).second) << row.line;
    }
    EXPECT_TRUE(questions.insert(row.question.name).second);
    EXPECT_EQ(&RowOf(row.name), &row);
    const bool number = row.kind == Kind::kBorder || row.kind == Kind::kCount;
    EXPECT_EQ(row.number != nullptr, number);
    EXPECT_EQ(row.letter != nullptr, row.kind == Kind::kLetter);
    EXPECT_EQ(row.text != nullptr, !number && row.kind != Kind::kLetter);
    EXPECT_TRUE(row.kind == Kind::kBorder || row.kind == Kind::kCount || row.kept > 0);
  }
  for (int line = 1; line <= FileLines(); ++line) EXPECT_EQ(lines.count(line), 1u) << line;
  EXPECT_GE(FileLines(), kFirstFileLines);
  EXPECT_THROW(RowOf("Signatures?"), std::out_of_range);
}

// What the panel and the form show, per kind.
TEST(SettingsTable, ShownTextByKind) {
  Settings s;
  s.BorderCode = 201;
  s.OutputDevice = "COM1:9600,n,8,1,asc,lf,tb1024";
  s.Copies = 12;
  s.Sides = Letter("double", 'D');
  EXPECT_EQ(ShownText(RowOf("BorderCode"), s), " 201 \xC9");
  EXPECT_EQ(ShownText(RowOf("OutputDevice"), s), "COM1:");
  EXPECT_EQ(ShownText(RowOf("Copies"), s), " 12 ");
  EXPECT_EQ(ShownText(RowOf("Sides"), s), "D");
  EXPECT_EQ(FileText(RowOf("Sides"), s), "double");
  EXPECT_EQ(ShownText(RowOf("Header"), s), std::string(35, ' '));
}

}  // namespace
}  // namespace quillet::settings
