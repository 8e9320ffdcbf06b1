// Records written straight as text (WriteJSON) against the document writer
// (Write of ToJSON), byte for byte, over values that are awkward to write.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json.h"
#include "model/inventory.h"

namespace {

using namespace std::string_literals;

// Texts that exercise every escape of the writer.
const std::vector<std::string> kAwkwardTexts = {
    "",
    "plain",
    "東京 ünïcödé 😀",
    "quote \" backslash \\ slash /",
    "controls \x01\x1f\b\f\n\r\t and nul \0 end"s,
    "<script>&amp;</script>",
    "line\xe2\x80\xa8para\xe2\x80\xa9",
    "bad utf-8 \xff\xfe \xc3 \xed\xa0\x80",
};

// Covers signed zero, both exponent forms and the extremes. NaN and the infinities have no JSON
// form, so the tests just require that both writers treat them alike.
const std::vector<double> kAwkwardNumbers = {
    0.0, -0.0, 1.5, -75.25, 1e21, 1e-7, 123456789012345.0, 1e300, -1e-300,
    std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity()};

// The zero time, a time with a short fraction and a positive offset, and one at the end of the
// four-digit years with all nine fraction digits and the offset -05:30.
const std::vector<core::Time> kAwkwardTimes = {
    core::Time(),
    core::Time::FromCivil(2025, 1, 31, 8, 5, 9, 500000000, 8 * 3600),
    core::Time::FromCivil(9999, 12, 31, 23, 59, 59, 999999999, -(5 * 3600 + 30 * 60)),
};

// The text starts with "prefix," because WriteJSON has to append to what the caller already has. A
// writer that cleared or overwrote the string would fail even if its JSON were right.
template <class T>
void ExpectSameText(const T& record, const std::string& what) {
  std::string text = "prefix,";
  model::WriteJSON(text, record);
  EXPECT_EQ(text, "prefix," + core::json::Write(model::ToJSON(record))) << what;
}

TEST(JsonText, DevicesAndNodesMatchTheDocumentWriter) {
  // The lists have different lengths, so the shorter ones wrap round. With i = 4 the record gets
  // number 4, 1e21, and time 4 % 3 = 1.
  for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
    const std::string& text = kAwkwardTexts[i];
    const double number = kAwkwardNumbers[i % kAwkwardNumbers.size()];
    const core::Time& time = kAwkwardTimes[i % kAwkwardTimes.size()];
    model::Device d;
    // Even rounds use the largest id, 4294967295, to catch a writer that treats it as signed; odd
    // rounds use the small index.
    d.ID = i % 2 == 0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(i);
    d.CreatedAt = time;
    d.UpdatedAt = kAwkwardTimes[(i + 1) % kAwkwardTimes.size()];
    // Set in odd rounds only, so both a null and a written deletion time are compared.
    if (i % 2 == 1) d.DeletedAt = time;
    d.NodeID = d.Name = d.Type = d.BoardType = d.IP = d.Status = text;
    d.NoiseLevel1 = d.NoiseLevel2 = d.Location = d.Config = d.Description = text;
    d.LastSeen = time;
    d.SignalStrength = d.SNR = d.RSSI1 = d.RSSI2 = d.SNR1 = d.SNR2 = d.RSRP1 = d.RSRP2 = d.DataRate = number;
    // The lowest int64 has no positive counterpart, so a writer that negates before printing
    // digits would go wrong here.
    d.Airtime = std::numeric_limits<int64_t>::min();
    d.Distance = std::numeric_limits<int64_t>::max();
    ExpectSameText(d, "device " + std::to_string(i));

    model::Node n;
    n.ID = d.ID;
    n.CreatedAt = d.CreatedAt;
    n.UpdatedAt = d.UpdatedAt;
    n.DeletedAt = d.DeletedAt;
    n.NodeID = n.Name = n.Type = n.IP = n.Status = n.Location = n.Config = n.Description = text;
    n.LastSeen = time;
    n.SignalStrength = number;
    ExpectSameText(n, "node " + std::to_string(i));
  }
  // The loop above makes 8 rounds, one per text, and so reaches just the first 8 of the 12
  // numbers. This one covers the whole list, including NaN and the infinities.
  for (double number : kAwkwardNumbers) {
    model::Device d;
    d.SNR = number;
    ExpectSameText(d, "snr " + std::to_string(number));
  }
}

TEST(JsonText, GroupsAndLogsMatchTheDocumentWriter) {
  for (std::size_t i = 0; i < kAwkwardTexts.size(); ++i) {
    const std::string& text = kAwkwardTexts[i];
    // UpdatedAt and DeletedAt are not named, so they start at their defaults; DeletedAt is then
    // filled in for even rounds.
    model::Group g{.ID = static_cast<uint32_t>(i), .GroupID = text, .Name = text, .Description = text,
                   .CreatedAt = kAwkwardTimes[i % kAwkwardTimes.size()]};
    if (i % 2 == 0) g.DeletedAt = kAwkwardTimes[(i + 1) % kAwkwardTimes.size()];
    ExpectSameText(g, "group " + std::to_string(i));

    // Ids count down from 4294967295 while the device ids count up from 0, so both ends of the
    // range are written.
    model::DeviceLog l{.ID = std::numeric_limits<uint32_t>::max() - static_cast<uint32_t>(i),
                       .DeviceID = static_cast<uint32_t>(i),
                       .Type = text,
                       .Message = text,
                       .Level = text,
                       .CreatedAt = kAwkwardTimes[i % kAwkwardTimes.size()]};
    ExpectSameText(l, "log " + std::to_string(i));
  }
}

}  // namespace
