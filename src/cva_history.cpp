// The comma-separated history file: a header of quoted titles, then one line
// per recorded state, every number in the general real form followed by a
// comma and the return code last.
#include <string>

#include "checks.hpp"
#include "cva_run.hpp"
#include "stops.hpp"
#include "text_forms.hpp"

namespace quellan {

namespace {

// One history line, cell by cell; titles and numbers go through the same
// sequence of cells so that header and data lines always match.
class csv_line {
 public:
  csv_line(record_output& out, bool header) : out_(out), header_(header) {}

  [[nodiscard]] bool header() const { return header_; }

  void title(std::string_view a, std::string_view b = {}, std::string_view c = {},
             std::string_view d = {}, std::string_view e = {}) {
    out_.put("\"", a, b, c, d, e, "\",");
  }
  void number(double value) { out_.put(general_real_text(value), ","); }

  // A cell titled "<what> (<unit>, <label>)".
  template <class F>
  void cell(std::string_view what_unit, std::string_view label, F&& value) {
    if (header_) {
      title(what_unit, label, ")");
    } else {
      number(value());
    }
  }

 private:
  record_output& out_;
  bool header_;
};

}  // namespace

void write_csv_row(record_output& csv, const cv_system_type& sys, const si_time& t,
                   std::int32_t row_type, const run_status_type& status) {
  if (row_type != ROW_HEADER && row_type != ROW_DATA) {
    error_stop("cva (write_csv_row, t): invalid row_type");
  }
  csv_line line(csv, row_type == ROW_HEADER);
  if (line.header()) {
    line.title("t (ms)");
    line.title("m_total (mg)");
    line.title("e_total (J)");
  } else {
    line.number(t.v.v * 1000.0);
    line.number(sys.m_total_sys().v.v * 1000000.0);
    line.number(sys.e_total_sys().v.v);
  }

  const std::size_t species_count = sys.cv[0].m.size();
  for (const cv_type& c : sys.cv) {
    const std::string_view label = c.label.trimmed();
    const bool normal = c.type == NORMAL_CV;
    if (normal) {
      line.cell("x (m, ", label, [&] { return c.x.v.v; });
      line.cell("x_dot (m/s, ", label, [&] { return c.x_dot.v.v; });
    }
    for (std::size_t k = 0; k < species_count; ++k) {
      if (line.header()) {
        line.title("m (mg, ", c.gas[k].name.trimmed(), ", ", label, ")");
      } else {
        line.number(c.m[k].v.v * 1000000.0);
      }
    }
    line.cell("e (J, ", label, [&] { return c.e.v.v; });
    line.cell("p (kPa, absolute, ", label, [&] { return c.p_cv().v.v * 0.001; });
    line.cell("temp (K, ", label, [&] { return c.temp_cv().v.v; });
    if (c.eos != CONST_EOS) line.cell("rho (kg/m3, ", label, [&] { return c.rho_cv().v.v; });
    if (normal) {
      line.cell("e_f (J, ", label, [&] { return c.e_f.v.v; });
      if (!is_close(c.k.v.v, 0.0)) line.cell("e_s (J, ", label, [&] { return c.e_s().v.v; });
      line.cell("e_k (J, ", label, [&] { return c.e_k().v.v; });
    }
  }

  if (line.header()) {
    csv.record("\"return code\"");
  } else {
    csv.record(integer_text(status.rc));
  }
}

}  // namespace quellan
