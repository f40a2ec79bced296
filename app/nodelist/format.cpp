// Node-list fields, the tab stop and the three result formats.
#include <stdexcept>

#include "app/nodelist/nodelist.h"

namespace twk {

void TabTo(std::string& out, std::size_t& lineLen, int col) {
  const std::size_t want = col > 1 ? static_cast<std::size_t>(col - 1) : 0;
  if (lineLen < want) {
    out.append(want - lineLen, ' ');
  } else if (lineLen > want) {
    // No room left on this line: the field goes to the same column of the next.
    out += "\r\n";
    out.append(want, ' ');
  }
  lineLen = want;
}

NodeFields SplitNodeLine(std::string_view line) {
  std::string_view* fields[7];
  NodeFields f;
  fields[0] = &f.keyword;
  fields[1] = &f.node;
  fields[2] = &f.system;
  fields[3] = &f.location;
  fields[4] = &f.sysop;
  fields[5] = &f.phone;
  fields[6] = &f.baud;
  std::string_view rest = line;
  for (int i = 0; i < 7; ++i) {
    std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
      *fields[i] = rest;  // the last field there is; the others stay empty
      return f;
    }
    *fields[i] = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
  }
  f.flags = rest;  // everything after the seventh comma, commas included
  return f;
}

namespace {

void Field(std::string& out, std::size_t& lineLen, std::string_view text) {
  out.append(text.data(), text.size());
  lineLen += text.size();
}

}  // namespace

void FormatEntry(std::string& out, std::string_view line, char choice) {
  if (choice == '3') {
    out.append(line.data(), line.size());
    out += "\r\n";
    return;
  }
  if (choice != '1' && choice != '2') throw std::invalid_argument("unknown output choice");
  NodeFields f = SplitNodeLine(line);
  std::size_t len = 0;
  Field(out, len, f.system);
  TabTo(out, len, 35);
  Field(out, len, f.phone);
  TabTo(out, len, 53);
  Field(out, len, f.location);
  out += "\r\n";
  if (choice == '1') return;
  len = 0;
  Field(out, len, f.sysop);
  TabTo(out, len, 35);
  Field(out, len, f.baud);
  TabTo(out, len, 53);
  Field(out, len, f.flags);
  out += "\r\n\r\n";
}

}  // namespace twk
