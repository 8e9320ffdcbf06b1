/*
 * Turns radio report lines into records, and turns those records and link events into JSON or
 * stored rows. parseSingleDRPRLine drops the prefix, splits the rest at commas and hands the
 * fields to one of three layouts, each of which fills a record and derives its data rate. Numbers
 * read as mandatory fail the whole line when they do not parse, while the others fall back to 0.
 * Signal readings stay text in the record, and ReportNumber turns such texts into numbers. Nothing
 * here keeps state between calls.
 */
#include "service/drpr_report.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/text.h"
#include "model/json_form.h"
#include "service/device_comm/device_comm_text.h"

namespace service {
namespace {

using model::Append;
using model::TimeJSON;

// Layouts copy this marker into the record as it stands; only ReportNumber gives it a meaning.
constexpr std::string_view kNoMeasurement = "+32767";
constexpr std::string_view kNoSignal = "65535";

// Only double quotes and blanks: a tab stays and fails a mandatory field.
std::string_view StripField(std::string_view s) {
  const auto edge = [](char c) { return c == '"' || c == ' '; };
  while (!s.empty() && edge(s.front())) s.remove_prefix(1);
  while (!s.empty() && edge(s.back())) s.remove_suffix(1);
  return s;
}

std::string IntCause(std::string_view field) { return fmt::format("invalid integer \"{}\"", field); }

// A line's fields as the layouts read them.
class Fields {
 public:
  explicit Fields(std::vector<std::string> f) : f_(std::move(f)) {}
  std::size_t size() const { return f_.size(); }
  // Unchecked: an index past the end is undefined behaviour. Direct reads in the layouts stay
  // below 12, the count parseSingleDRPRLine demands before it builds a record.
  const std::string& operator[](std::size_t i) const { return f_[i]; }
  // Takes a count, not an index: field i exists when Has(i + 1) is true.
  bool Has(std::size_t min_fields) const { return f_.size() >= min_fields; }

  // Mandatory: the error names the field with `what`.
  core::Result<int64_t> Mandatory(std::size_t i, std::string_view what) const {
    // Reads the field without a length check, so it may be used only for indexes below the 12
    // guaranteed fields.
    if (auto v = core::text::ParseInt(f_[i])) return *v;
    return core::Fail(fmt::format("failed to parse {}: {}", what, IntCause(f_[i])));
  }
  // Number: 0 when absent, empty or not an integer.
  int64_t Number(std::size_t i, std::size_t from = 0) const {
    // `from` is the least field count the line must have before the field is used; it can raise
    // the limit above i + 1 but not lower it. With the default 0, Number(21) needs 22 fields.
    if (!Has(std::max(from, i + 1))) return 0;
    return core::text::ParseInt(f_[i]).value_or(0);
  }
  std::string Text(std::size_t i, std::size_t from = 0) const {
    if (!Has(std::max(from, i + 1))) return {};
    return f_[i];
  }

 private:
  std::vector<std::string> f_;
};

// Expects the cell first and the index at field 6, unlike the slave layout. Fields 3 and 4 are not
// read. The first mandatory field that fails ends the parse, and its error names that field.
core::Result<DRPRMessage> StandardLayout(const Fields& f) {
  DRPRMessage m;
  auto cell = f.Mandatory(0, "cell_index");
  if (!cell) return core::Fail(cell.error());
  auto earfcn = f.Mandatory(1, "earfcn");
  if (!earfcn) return core::Fail(earfcn.error());
  auto cell_id = f.Mandatory(2, "cell_id");
  if (!cell_id) return core::Fail(cell_id.error());
  m.CellIndex = *cell;
  m.Earfcn = *earfcn;
  m.CellID = *cell_id;
  m.IPAddress = f[5];
  auto index = f.Mandatory(6, "index");
  if (!index) return core::Fail(index.error());
  m.Index = *index;
  m.Rssi = f[7];
  auto pathloss = f.Mandatory(8, "pathloss");
  if (!pathloss) return core::Fail(pathloss.error());
  m.Pathloss = *pathloss;
  m.Rsrp = f[9];
  m.Snr = f[10];
  auto distance = f.Mandatory(11, "distance");
  if (!distance) return core::Fail(distance.error());
  m.Distance = *distance;
  // Field 12 is the first one beyond the guaranteed 12, so a line of exactly 12 fields leaves the
  // text empty.
  m.TxPower = f.Text(12, 13);
  // Fields 13 to 24 come as one block or not at all.
  if (f.Has(25)) {
    // A line of 24 fields skips this block although most of its fields are there, so the numbers
    // stay 0 and the two texts stay empty.
    m.RxThroughputTotalTbs = f.Number(13);
    m.RxTbErrorPer = f.Number(14);
    m.MaxDataPerSecond = f.Number(15);
    m.TxMcs = f.Number(16);
    m.TxRbNum = f.Number(17);
    m.RxMcs = f.Number(18);
    m.RxRbNum = f.Number(19);
    m.WideCqi = f.Number(20);
    m.Ri = f.Number(21);
    m.RxTbErrorPercentTotal = f.Number(22);
    m.MaxSnr = f.Text(23);
    m.MinSnr = f.Text(24);
  }
  // This layout reads no field for these two, so they get a fixed "0". The other layouts read
  // UlEarfcn from the line and leave Rsrq empty.
  m.Rsrq = "0";
  m.UlEarfcn = "0";
  // Uses the transmit pair, which only the block above fills; with fewer than 25 fields both are 0
  // and so is the rate.
  m.DataRate = calculateDataRate(m.TxMcs, m.TxRbNum);
  return m;
}

// The run of fields that the slave and access-report layouts share, at the
// same places after RSRP (`first`): the texts their minimum field counts
// guarantee are read as they stand, numbers only when the line reaches them.
void ReadFromRsrp(const Fields& f, std::size_t first, DRPRMessage& m) {
  // Plain indexing reaches at most first + 4, which is field 10 for the slave layout (first = 6)
  // and field 9 for DAPR (first = 5). A larger `first` or a further plain read must stay below 12.
  m.Rsrp = f[first];
  m.UlEarfcn = f[first + 1];
  m.Snr = f[first + 2];
  // Unlike in StandardLayout, a distance that is not an integer gives 0 here and does not fail the
  // line.
  m.Distance = f.Number(first + 3);
  m.TxPower = f[first + 4];
  m.DlThroughput = f.Number(first + 5);
  m.UlThroughput = f.Number(first + 6);
  m.DlschError = f.Number(first + 7);
  m.Mcs = f.Number(first + 8);
  m.RbNum = f.Number(first + 9);
  m.WideCqi = f.Number(first + 10);
  m.DlschErrorPer = f.Number(first + 11);
  m.MaxSnr = f.Text(first + 12);
  m.MinSnr = f.Text(first + 13);
  m.DlTotalTbsGrnti = f.Number(first + 14);
}

// Only the four leading numbers are mandatory. IPAddress is left empty, since no field is read for
// it.
core::Result<DRPRMessage> SlaveLayout(const Fields& f) {
  DRPRMessage m;
  auto index = f.Mandatory(0, "index in slave DRPR");
  if (!index) return core::Fail(index.error());
  auto cell = f.Mandatory(1, "cell_index in slave DRPR");
  if (!cell) return core::Fail(cell.error());
  auto earfcn = f.Mandatory(2, "earfcn in slave DRPR");
  if (!earfcn) return core::Fail(earfcn.error());
  auto cell_id = f.Mandatory(3, "cell_id in slave DRPR");
  if (!cell_id) return core::Fail(cell_id.error());
  m.Index = *index;
  m.CellIndex = *cell;
  m.Earfcn = *earfcn;
  m.CellID = *cell_id;
  m.Rssi = f[4];
  m.Pathloss = f.Number(5);
  ReadFromRsrp(f, 6, m);
  // Follows directly on the shared run, whose last field here is 6 + 14 = 20.
  m.Ri = f.Number(21);
  m.DataRate = calculateDataRate(m.Mcs, m.RbNum);
  return m;
}

core::Result<DRPRMessage> DAPRLayout(const Fields& f) {
  DRPRMessage m;
  // An address that cannot be read gives an empty text, and the line is still accepted.
  m.IPAddress = extractIPv4FromIPv6(f[0]);
  auto index = core::text::ParseInt(f[1]);
  if (!index) {
    return core::Fail(fmt::format("failed to parse index in DAPR (field[1]={}): {}", f[1], IntCause(f[1])));
  }
  m.Index = *index;
  auto cell = f.Mandatory(2, "cell_index in DAPR");
  if (!cell) return core::Fail(cell.error());
  m.CellIndex = *cell;
  m.Rssi = f[3];
  auto earfcn = f.Mandatory(4, "earfcn in DAPR");
  if (!earfcn) return core::Fail(earfcn.error());
  m.Earfcn = *earfcn;
  // The shared run starts one field earlier than in the slave layout because no pathloss is read
  // here; Pathloss stays 0.
  ReadFromRsrp(f, 5, m);
  m.DataRate = calculateDataRate(m.Mcs, m.RbNum);
  return m;
}

// The colon ends each prefix, so no entry is the beginning of another and their order does not
// matter. parseSingleDRPRLine tells the two families apart by "^DA", which a new entry must
// respect.
constexpr std::string_view kPrefixes[] = {"^DRPRI:", "^DRPR:", "^DAPRI:", "^DAPR:"};

}  // namespace

// Tests the very first character on, so text with leading blanks must be trimmed by the caller.
bool IsReportLine(std::string_view line) {
  for (std::string_view p : kPrefixes) {
    if (line.starts_with(p)) return true;
  }
  return false;
}

bool HoldsReportData(std::string_view reply) {
  for (std::string_view p : kPrefixes) {
    if (reply.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// A line without a known prefix is not refused: it is read as a slave or standard line. DeviceID,
// Timestamp and RawMessage keep their defaults and are left to the caller.
core::Result<DRPRMessage> parseSingleDRPRLine(std::string_view line, bool isSlaveNodePtMP) {
  line = TrimSpace(line);
  bool isDAPR = false;
  for (std::string_view p : kPrefixes) {
    if (!line.starts_with(p)) continue;
    line.remove_prefix(p.size());
    isDAPR = p.starts_with("^DA");
    // Stops after one prefix, so a second one would stay in the first field.
    break;
  }
  line = TrimSpace(line);
  const Fields fields(SplitReportFields(line));
  // 12 covers the highest field read without a length check, field 11 in StandardLayout. An empty
  // body still counts as one field and is reported as "got 1".
  if (fields.size() < 12) {
    return core::Fail(
        fmt::format("invalid DRPR/DAPR message format: expected at least 12 fields, got {}", fields.size()));
  }
  // The prefix outranks the slave flag: a DAPR line uses its own layout whatever isSlaveNodePtMP
  // says.
  if (isDAPR) return DAPRLayout(fields);
  if (isSlaveNodePtMP) return SlaveLayout(fields);
  return StandardLayout(fields);
}

std::string extractIPv4FromIPv6(std::string_view address) {
  const std::vector<std::string_view> parts = SplitAt(StripField(address), '.');
  // Also keeps the unsigned size() - 4 below from wrapping round. With 16 parts the loop starts at
  // part 12.
  if (parts.size() < 4) return {};
  std::string out;
  for (std::size_t i = parts.size() - 4; i < parts.size(); ++i) {
    const auto v = core::text::ParseInt(TrimSpace(parts[i]));
    // One part that is no number or lies outside 0 to 255 rejects the whole address, not just that
    // part.
    if (!v || *v < 0 || *v > 255) return {};
    if (!out.empty()) out += '.';
    out += parts[i];
  }
  return out;
}

// Either input below 1 gives 0, which also covers fields that were absent. For mcs 9 and rb_num
// 100 the factor is 10 * 0.5 = 5, the base is 100 * 12 * 14 = 16800, and the result is 84000 /
// 1000000 = 0.084.
double calculateDataRate(int64_t mcs, int64_t rb_num) {
  if (mcs < 1 || rb_num < 1) return 0;
  const double modulation = static_cast<double>(mcs + 1) * 0.5;
  const double base = static_cast<double>(rb_num * 12 * 14);
  return modulation * base / 1000000.0;
}

// The bounds are strict: exactly 20 is "Yellow" and exactly 0 is "Red". A NaN fails every
// comparison and ends as "Red" too.
std::string calculateNoiseLevel(double snr) {
  if (snr > 20) return "Green";
  if (snr > 10) return "Yellow";
  if (snr > 0) return "Orange";
  return "Red";
}

double ReportNumber(std::string_view text, bool rssi_marker) {
  text = TrimSpace(text);
  // Markers are compared as text, so "32767" without its sign is an ordinary number, as is "65535"
  // when rssi_marker is false. A result of 0 does not tell a missing reading from a measured zero.
  if (text.empty() || text == kNoMeasurement || (rssi_marker && text == kNoSignal)) return 0;
  return core::text::ParseFloat(text).value_or(0);
}

core::json::Value ToJSON(const DRPRMessage& m) {
  core::json::Value out = core::json::Value::object();
  // 36 is the number of keys appended below; keep it in step when a key is added.
  model::Reserve(out, 36);
  Append(out, "device_id", m.DeviceID);
  Append(out, "timestamp", TimeJSON(m.Timestamp));
  Append(out, "index", m.Index);
  Append(out, "cell_index", m.CellIndex);
  Append(out, "earfcn", m.Earfcn);
  Append(out, "cell_id", m.CellID);
  Append(out, "rssi", m.Rssi);
  Append(out, "pathloss", m.Pathloss);
  Append(out, "rsrp", m.Rsrp);
  Append(out, "rsrq", m.Rsrq);
  Append(out, "ul_earfcn", m.UlEarfcn);
  Append(out, "snr", m.Snr);
  Append(out, "distance", m.Distance);
  Append(out, "tx_power", m.TxPower);
  Append(out, "dl_throughput_total_tbs", m.DlThroughput);
  Append(out, "ul_throughput_total_tbs", m.UlThroughput);
  // Key and field names part ways here: DlschError goes out as dlsch_tb_error_per and
  // DlschErrorPer as dlsch_tb_error_per_total.
  Append(out, "dlsch_tb_error_per", m.DlschError);
  Append(out, "dlsch_tb_error_per_total", m.DlschErrorPer);
  Append(out, "mcs", m.Mcs);
  Append(out, "rb_num", m.RbNum);
  Append(out, "wide_cqi", m.WideCqi);
  Append(out, "max_snr", m.MaxSnr);
  Append(out, "min_snr", m.MinSnr);
  Append(out, "dl_total_tbs_g_rnti", m.DlTotalTbsGrnti);
  Append(out, "raw_message", m.RawMessage);
  Append(out, "rx_throughput_total_tbs", m.RxThroughputTotalTbs);
  Append(out, "rx_tb_error_per", m.RxTbErrorPer);
  Append(out, "max_data_per_second", m.MaxDataPerSecond);
  Append(out, "tx_mcs", m.TxMcs);
  Append(out, "tx_rb_num", m.TxRbNum);
  Append(out, "rx_mcs", m.RxMcs);
  Append(out, "rx_rb_num", m.RxRbNum);
  Append(out, "ri", m.Ri);
  Append(out, "rx_tb_error_percent_total", m.RxTbErrorPercentTotal);
  Append(out, "data_rate", m.DataRate);
  Append(out, "ip_address", m.IPAddress);
  return out;
}

model::DRPRMessage ToStoredRow(const DRPRMessage& m) {
  model::DRPRMessage row;
  // The cast keeps the low 32 bits, so the id has to fit in them.
  row.DeviceID = static_cast<uint32_t>(m.DeviceID);
  row.Timestamp = m.Timestamp;
  row.Index = m.Index;
  row.CellIndex = m.CellIndex;
  row.Earfcn = m.Earfcn;
  row.CellID = m.CellID;
  row.Rssi = m.Rssi;
  row.Pathloss = m.Pathloss;
  row.Rsrp = m.Rsrp;
  row.Rsrq = m.Rsrq;
  row.UlEarfcn = m.UlEarfcn;
  row.Snr = m.Snr;
  row.Distance = m.Distance;
  row.TxPower = m.TxPower;
  row.DlThroughput = m.DlThroughput;
  row.UlThroughput = m.UlThroughput;
  row.DlschError = m.DlschError;
  row.DlschErrorPer = m.DlschErrorPer;
  row.Mcs = m.Mcs;
  row.RbNum = m.RbNum;
  row.WideCqi = m.WideCqi;
  row.MaxSnr = m.MaxSnr;
  row.MinSnr = m.MinSnr;
  row.DlTotalTbsGrnti = m.DlTotalTbsGrnti;
  row.IPAddress = m.IPAddress;
  row.RawMessage = m.RawMessage;
  return row;
}

// Mirrors ToStoredRow, and a field added to one belongs in the other. Rows from slave and DAPR
// lines keep Mcs and RbNum, from which the rate can be worked out again; a standard line's TxMcs
// and TxRbNum are not stored.
DRPRMessage FromStoredRow(const model::DRPRMessage& row) {
  DRPRMessage m;
  m.DeviceID = row.DeviceID;
  m.Timestamp = row.Timestamp;
  m.Index = row.Index;
  m.CellIndex = row.CellIndex;
  m.Earfcn = row.Earfcn;
  m.CellID = row.CellID;
  m.Rssi = row.Rssi;
  m.Pathloss = row.Pathloss;
  m.Rsrp = row.Rsrp;
  m.Rsrq = row.Rsrq;
  m.UlEarfcn = row.UlEarfcn;
  m.Snr = row.Snr;
  m.Distance = row.Distance;
  m.TxPower = row.TxPower;
  m.DlThroughput = row.DlThroughput;
  m.UlThroughput = row.UlThroughput;
  m.DlschError = row.DlschError;
  m.DlschErrorPer = row.DlschErrorPer;
  m.Mcs = row.Mcs;
  m.RbNum = row.RbNum;
  m.WideCqi = row.WideCqi;
  m.MaxSnr = row.MaxSnr;
  m.MinSnr = row.MinSnr;
  m.DlTotalTbsGrnti = row.DlTotalTbsGrnti;
  m.RawMessage = row.RawMessage;
  m.IPAddress = row.IPAddress;
  return m;
}

core::json::Value ToJSON(const DeviceUpdateEvent& e) {
  core::json::Value out = core::json::Value::object();
  // 16 is the count with every optional key present; an event with all of them at zero or empty
  // writes 8.
  model::Reserve(out, 16);
  Append(out, "device_id", e.DeviceID);
  if (!e.Direction.empty()) Append(out, "direction", e.Direction);
  if (!e.LinkType.empty()) Append(out, "link_type", e.LinkType);
  if (e.SourceID != 0) Append(out, "source_id", e.SourceID);
  if (e.TargetID != 0) Append(out, "target_id", e.TargetID);
  Append(out, "rsrp1", e.RSRP1);
  Append(out, "rsrp2", e.RSRP2);
  Append(out, "snr1", e.SNR1);
  Append(out, "snr2", e.SNR2);
  if (e.Distance1 != 0) Append(out, "distance1", e.Distance1);
  if (e.Distance2 != 0) Append(out, "distance2", e.Distance2);
  if (e.Port1 != 0) Append(out, "port1", e.Port1);
  if (e.Port2 != 0) Append(out, "port2", e.Port2);
  // Written even when 0, unlike distance1 and distance2 above.
  Append(out, "distance", e.Distance);
  Append(out, "data_rate", e.DataRate);
  Append(out, "updated_at", TimeJSON(e.UpdatedAt));
  return out;
}

// The pieces are views into `text`, whose characters must outlive them. Empty text gives one empty
// piece, and "a,,b" split at a comma gives three.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    // For the last piece `at` is npos, and npos - start is still at least the remaining length, so
    // substr cuts it at the end of the text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Copies each piece, so the fields do not depend on the line's lifetime. Quotes are stripped only
// after the split and do not protect a comma: "a,b" in quotes becomes the two fields a and b.
std::vector<std::string> SplitReportFields(std::string_view body) {
  std::vector<std::string> fields;
  for (std::string_view f : SplitAt(body, ',')) fields.emplace_back(StripField(f));
  return fields;
}

}  // namespace service
