#include "testing/line_end_cases.h"

#include "testing/fakes.h"

namespace qiv::testing {
namespace {

constexpr int hms(int h, int m, int s) { return h * 3600 + m * 60 + s; }

}  // namespace

const std::vector<LineEndCase>& line_end_cases() {
  static const std::vector<LineEndCase> cases = [] {
    const std::string a = session_fields("08:00:00", "10:00:00", "sess_01");
    const std::string b = session_fields("12:30:00", "14:00:00", "sess_02");
    const std::string c = session_fields("22:00:00", "23:30:15", "sess_03");
    const LineEndCase::Session sa{hms(8, 0, 0), hms(10, 0, 0), 0};
    const LineEndCase::Session sb{hms(12, 30, 0), hms(14, 0, 0), 0};
    const LineEndCase::Session sc{hms(22, 0, 0), hms(23, 30, 15), 0};
    auto on = [](LineEndCase::Session s, int line) {
      s.line = line;
      return s;
    };
    return std::vector<LineEndCase>{
        {"CR LF",
         "Programme\r\n" + a + "\r\n" + b + "\r\n" + c + "\r\n",
         {on(sa, 2), on(sb, 3), on(sc, 4)},
         true},
        {"LF",
         "Programme\n" + a + "\n" + b + "\n" + c + "\n",
         {on(sa, 2), on(sb, 3), on(sc, 4)},
         true},
        {"mixed",
         "Programme\n" + a + "\r\n" + b + "\n\n" + c + "\r\n",
         {on(sa, 2), on(sb, 3), on(sc, 5)},
         true},
        // CR LF LF is one line end for the reader and two for an editor.
        {"CR LF LF",
         a + "\r\n\n" + b + "\r\n\n" + c + "\r\n",
         {on(sa, 1), on(sb, 3), on(sc, 5)},
         true},
        // LF then CR: two line ends, with an empty line between.
        {"LF then CR",
         a + "\n\r" + b + "\n\r" + c + "\n\r",
         {on(sa, 1), on(sb, 3), on(sc, 5)},
         true},
        {"CR alone",
         "Programme\r" + a + "\r" + b + "\r" + c + "\r",
         {on(sa, 2), on(sb, 3), on(sc, 4)},
         true},
        {"last line without an end",
         a + "\n" + b + "\r\n" + c,
         {on(sa, 1), on(sb, 2), on(sc, 3)},
         true},
        // An LF before the end's columns ends the line there: no end field.
        {"LF before the end field",
         a.substr(0, 24) + "\n" + b + "\n",
         {{hms(8, 0, 0), 0, 1}, on(sb, 2)},
         false},
    };
  }();
  return cases;
}

}  // namespace qiv::testing
