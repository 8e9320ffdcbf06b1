// Radio, band and power replies of the vocabulary.
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "service/board_family.h"
#include "service/device_comm/device_comm_text.h"
#include "service/device_comm/reply_fields.h"
#include "service/device_comm/reply_vocabulary.h"

namespace service::reply {
namespace {

using Strings = std::vector<std::string>;

// The bands a bitmap names; the 2.0 star boards number their bits apart.
core::json::Value BandList(int64_t bitmap, bool star_bits) {
  core::json::Value bands = core::json::Value::array();
  // 600M is bit value 2 on the star boards and 1024 elsewhere, while 1.4G is 4 on both.
  // Hexadecimal 6 thus names both bands with star bits and 1.4G alone without. Unknown bits are
  // ignored, and 0 gives an empty list.
  if (bitmap & (star_bits ? 2 : 1024)) bands.push_back("600M");
  if (bitmap & 4) bands.push_back("1.4G");
  return bands;
}

Settings BandConfig(std::string_view reply, std::string_view board_type) {
  // Answered without looking at the reply, under the same key a missing prefix would use.
  if (is1_0StarDevice(board_type)) return RawResponse("1.0 Star device does not need band config");
  const auto value = PrefixValue(reply, "^DAOCNDI:");
  if (!value) return RawResponse(reply);
  Settings out = Settings::object();
  const Strings f = Fields(*value);
  // A single bitmap stands for both the primary and the secondary cell.
  if (f.size() == 1) {
    out["pcell_band_bitmap"] = f[0];
    out["scell_band_bitmap"] = f[0];
    // The bitmap texts above are kept as received; the band names are added only when the text
    // parses as hexadecimal.
    if (const auto bitmap = core::text::ParseHex(f[0])) {
      const auto bands = BandList(*bitmap, Has2_0StarText(board_type));
      for (const char* key : {"primary_frequency_band", "secondary_frequency_band", "primary_frequency_bands",
                              "secondary_frequency_bands"}) {
        out[key] = bands;
      }
    }
    return out;
  }
  out["pcell_band_bitmap"] = f[0];
  out["scell_band_bitmap"] = f[1];
  const bool star_bits = is2_0StarAnyDevice(board_type);
  // The two bitmaps are parsed apart, so an unreadable one leaves out its own band names and not
  // the other's.
  if (const auto p = core::text::ParseHex(f[0])) {
    out["primary_frequency_band"] = BandList(*p, star_bits);
    out["primary_frequency_bands"] = out["primary_frequency_band"];
  }
  if (const auto s = core::text::ParseHex(f[1])) {
    out["secondary_frequency_band"] = BandList(*s, star_bits);
    out["secondary_frequency_bands"] = out["secondary_frequency_band"];
  }
  return out;
}

// Reads the same reply as BandConfig but does not decode the bitmaps. A single value is kept under
// its own key; of two or more, the first two become the cell bitmaps.
Settings AutoOrgNetDeviceInfo(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DAOCNDI:");
  if (!value) return RawResponse(reply);
  Settings out = Settings::object();
  const Strings f = Fields(*value);
  if (f.size() == 1) {
    out["auto_org_net_device_info"] = *value;
  } else {
    out["pcell_band_bitmap"] = f[0];
    out["scell_band_bitmap"] = f[1];
  }
  return out;
}

// Band 66 or 71 also names its range by the band.
void NamedBandRange(Settings& out, const std::string& band, const std::string& start, const std::string& end) {
  // Compared as text: `66` adds band66_start and band66_end, while `066` adds nothing.
  if (band == "66" || band == "71") {
    out["band" + band + "_start"] = start;
    out["band" + band + "_end"] = end;
  }
}

// The board family decides which prefix is expected; a reply carrying the other family's prefix
// comes back raw.
Settings SubBandRange(std::string_view reply, std::string_view board_type) {
  Settings out = Settings::object();
  if (!Is2_0StarOrMeshDevice(board_type)) {
    const auto value = PrefixValue(reply, "^DSBR:");
    if (!value) return RawResponse(reply);
    const Strings f = Fields(*value);
    // With the prefix present but too few fields, the result is an empty object, not the raw
    // reply.
    if (f.size() >= 2) {
      out["sub_band_start"] = f[0];
      out["sub_band_end"] = f[1];
    }
    return out;
  }
  const auto value = PrefixValue(reply, "^DSONSBR:");
  if (!value) return RawResponse(reply);
  const Strings f = Fields(*value);
  // Six fields are two triples of band, start and end. Three to five are read as one triple and
  // the rest ignored: `66,100,200` gives sub_band 66 with the range 100 to 200, plus band66_start
  // and band66_end. Fewer than three give an empty object.
  if (f.size() >= 6) {
    out["sub_band_1"] = f[0];
    out["sub_band_1_start"] = f[1];
    out["sub_band_1_end"] = f[2];
    out["sub_band_2"] = f[3];
    out["sub_band_2_start"] = f[4];
    out["sub_band_2_end"] = f[5];
    NamedBandRange(out, f[0], f[1], f[2]);
    // When both triples name the same band, this second range overwrites the first under the
    // band-named keys.
    NamedBandRange(out, f[3], f[4], f[5]);
  } else if (f.size() >= 3) {
    out["sub_band"] = f[0];
    out["sub_band_start"] = f[1];
    out["sub_band_end"] = f[2];
    NamedBandRange(out, f[0], f[1], f[2]);
  }
  return out;
}

// Shares its prefix with the sub-band query, but keeps the value as one uncut text.
Settings BuildingChain(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DSONSBR:");
  if (!value) return RawResponse(reply);
  return Settings{{"building_chain", *value}};
}

// A power reported with the cell is also presented as a fixed power that is switched on, using the
// same mode text `1` that FixedTxPower treats as enabled.
void FixedPowerPrimary(Settings& out, const std::string& power) {
  out["power"] = power;
  out["fixed_power"] = power;
  out["fixed_power_enabled"] = true;
  out["fixed_power_mode"] = "1";
}

// The "^DRPC:" value: two cells, or one cell whose values stand for both.
Settings CurrentCells(const std::string& value, std::string_view board_type) {
  Settings out = Settings::object();
  // The two-cell form, such as `(100,20,"5"),(200,20,"7")`. The test guarantees an opening
  // parenthesis with a closing one after it, so groups.at(0) below cannot throw.
  if (value.starts_with('(') && value.contains("),(")) {
    const Strings groups = Groups(value);
    const Strings first = Fields(groups.at(0));
    if (first.size() >= 2) {
      out["frequency"] = first[0];
      out["freq"] = first[0];
      out["bandwidth"] = first[1];
    }
    if (first.size() >= 3) {
      // Unquoted first, because AdjustPower changes only text that reads as a number.
      FixedPowerPrimary(out, AdjustPower(Unquote(first[2]), board_type));
      out["tx_power"] = out["power"];
    }
    if (groups.size() >= 2) {
      const Strings second = Fields(groups[1]);
      if (second.size() >= 2) {
        out["secondary_frequency"] = second[0];
        out["secondary_bandwidth"] = second[1];
      }
      if (second.size() >= 3) {
        out["secondary_power"] = AdjustPower(Unquote(second[2]), board_type);
        out["fixed_power_scell"] = out["secondary_power"];
      }
    }
    return out;
  }
  // The one-cell form, with or without parentheses around it: `(100,20,5)` and `100,20,5` read the
  // same.
  const Strings f = Fields(value.starts_with('(') ? TrimChars(value, "()") : value);
  if (f.size() < 2) return out;
  out["frequency"] = f[0];
  out["freq"] = f[0];
  out["bandwidth"] = f[1];
  // The exact 2.0 mesh board gets empty secondary values, the stored ones included, instead of a
  // copy of the primary cell. In neither case does the one-cell form set a secondary power.
  if (IsExact2_0MeshBoard(board_type)) {
    for (const char* key : {"secondary_frequency", "secondary_bandwidth", "stored_secondary_frequency",
                            "stored_secondary_bandwidth"}) {
      out[key] = "";
    }
  } else {
    out["secondary_frequency"] = f[0];
    out["secondary_bandwidth"] = f[1];
  }
  if (f.size() >= 3) {
    FixedPowerPrimary(out, AdjustPower(Unquote(f[2]), board_type));
    out["tx_power"] = out["power"];
  }
  return out;
}

// A "^DRPS:" cell of three or more fields: frequency, bandwidth, power.
void StoredFormPrimary(Settings& out, const Strings& f, std::string_view board_type) {
  // A shorter cell writes nothing, so its keys stay absent and are not set to empty text.
  if (f.size() < 3) return;
  out["frequency"] = f[0];
  out["bandwidth"] = f[1];
  FixedPowerPrimary(out, AdjustPower(Unquote(f[2]), board_type));
}

void StoredFormSecondary(Settings& out, const Strings& f, std::string_view board_type) {
  if (f.size() < 3) return;
  out["secondary_frequency"] = f[0];
  out["secondary_bandwidth"] = f[1];
  out["secondary_power"] = AdjustPower(Unquote(f[2]), board_type);
  out["fixed_power_scell"] = out["secondary_power"];
}

// Accepts three layouts: two parenthesised cells, a bare primary cell followed by a parenthesised
// secondary one, and a bare primary cell alone.
Settings StoredCells(const std::string& value, std::string_view board_type) {
  Settings out = Settings::object();
  if (value.starts_with('(') && value.contains("),(")) {
    const Strings groups = Groups(value);
    StoredFormPrimary(out, Fields(groups.at(0)), board_type);
    if (groups.size() >= 2) StoredFormSecondary(out, Fields(groups[1]), board_type);
    return out;
  }
  const size_t open = value.find('(');
  const size_t close = value.find(')');
  if (open != std::string::npos && close != std::string::npos) {
    // For `100,20,5,(200,20,7)` this is `100,20,5,`, and the loop below takes off the last comma.
    // Otherwise `100,20,` would split into three fields and pass for a cell with an empty power.
    std::string_view primary = std::string_view(value).substr(0, open);
    while (!primary.empty() && (primary.back() == ',' || primary.back() == ' ')) primary.remove_suffix(1);
    StoredFormPrimary(out, Fields(primary), board_type);
    // With the parentheses in reverse order the unsigned length below would wrap around.
    if (close > open) {
      const std::string inner = value.substr(open + 1, close - open - 1);
      if (!inner.empty()) StoredFormSecondary(out, Fields(inner), board_type);
    }
    return out;
  }
  const Strings f = Fields(value);
  if (f.size() >= 3) {
    StoredFormPrimary(out, f, board_type);
  } else if (f.size() == 2) {
    // Without a power StoredFormPrimary would write nothing, so frequency and bandwidth are set
    // directly.
    out["frequency"] = f[0];
    out["bandwidth"] = f[1];
  }
  return out;
}

// Serves both the general and the current query. The `^DRPC:` value is preferred when a reply
// holds both prefixes; `^DRPS:` is the second choice.
Settings RadioParams(std::string_view reply, std::string_view board_type) {
  if (const auto value = PrefixValue(reply, "^DRPC:")) return CurrentCells(*value, board_type);
  if (const auto value = PrefixValue(reply, "^DRPS:")) return StoredCells(*value, board_type);
  return RawResponse(reply);
}

std::string WithoutParens(std::string text) {
  std::erase(text, '(');
  std::erase(text, ')');
  return text;
}

// Writes the stored cells under keys of their own, so they can stand beside the current values.
// The powers stay as reported, without AdjustPower.
Settings RadioParamsStore(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DRPS:");
  if (!value) return RawResponse(reply);
  Settings out = Settings::object();
  // Bare values are not read here: without both parentheses the result is an empty object.
  if (!value->contains('(') || !value->contains(')')) return out;
  const Strings groups = Groups(*value);
  if (!groups.empty()) {
    const Strings f = Fields(groups[0]);
    if (f.size() >= 3) {
      // Groups does not handle nesting, so a group can still begin with an opening parenthesis:
      // `((100,20,5)` gives `(100,20,5`.
      out["stored_frequency"] = WithoutParens(f[0]);
      out["stored_bandwidth"] = WithoutParens(f[1]);
      out["stored_power"] = WithoutParens(Unquote(f[2]));
    }
  }
  if (groups.size() >= 2) {
    const Strings f = Fields(groups[1]);
    if (f.size() >= 2) {
      out["stored_secondary_frequency"] = WithoutParens(f[0]);
      out["stored_secondary_bandwidth"] = WithoutParens(f[1]);
    }
    if (f.size() >= 3) {
      out["stored_secondary_power"] = WithoutParens(Unquote(f[2]));
    } else if (f.size() == 2 && out.contains("stored_power")) {
      // A second cell without a power takes over the first cell's: `(100,20,5),(200,20)` stores 5
      // for both. If the first cell gave none, the key stays absent.
      out["stored_secondary_power"] = out["stored_power"];
    }
  }
  return out;
}

// Commas inside double quotes belong to the token.
Strings QuotedTokens(std::string_view value) {
  // The quotes stay in the tokens, so callers unquote them: `1,"5,6",7` gives `1`, `"5,6"` and
  // `7`. After an unclosed quote the remaining text is one token.
  Strings tokens;
  std::string current;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
      current += c;
    } else if (c == ',' && !quoted) {
      tokens.emplace_back(TrimSpace(current));
      current.clear();
    } else {
      current += c;
    }
  }
  // An empty last token is dropped while empty ones before it are kept: `1,,` gives `1` and an
  // empty token. Unlike Fields, an empty value gives no tokens at all, so callers must test for
  // that before reading the first.
  if (const std::string_view last = TrimSpace(current); !last.empty()) tokens.emplace_back(last);
  return tokens;
}

Settings FixedTxPower(std::string_view reply, std::string_view) {
  const auto value = PrefixValue(reply, "^DSONSFTP:");
  if (!value) return RawResponse(reply);
  Settings out = Settings::object();
  const Strings t = QuotedTokens(*value);
  if (t.empty()) return out;
  out["fixed_power_mode"] = t[0];
  // The mode keeps its text, and this flag is true for exactly `1`.
  out["fixed_power_enabled"] = t[0] == "1";
  if (t.size() >= 2) {
    out["fixed_power"] = Unquote(t[1]);
    out["power"] = out["fixed_power"];
  }
  if (t.size() >= 3) {
    out["fixed_power_scell"] = Unquote(t[2]);
    out["secondary_power"] = out["fixed_power_scell"];
  }
  if (t.size() >= 4) out["fixed_power_cellid"] = t[3];
  return out;
}

Settings SlaveMaxTxPower(std::string_view reply, std::string_view board_type) {
  auto value = PrefixValue(reply, "^DSSMTP:");
  if (!value) return RawResponse(reply);
  // Quotes go before the split so that AdjustPower sees plain numbers: `"10","12"` gives 27 and 29
  // on the 2W 600 board, and 10 and 12 on others.
  std::erase(*value, '"');
  Settings out = Settings::object();
  const Strings f = Fields(*value);
  if (f.size() >= 2) {
    out["pcell_max_power"] = AdjustPower(f[0], board_type);
    out["power"] = out["pcell_max_power"];
    out["scell_max_power"] = AdjustPower(f[1], board_type);
    out["secondary_power"] = out["scell_max_power"];
  } else {
    // A single value is stored under its own key, and no secondary power is set.
    out["slave_max_tx_power"] = AdjustPower(f[0], board_type);
    out["power"] = out["slave_max_tx_power"];
  }
  return out;
}

Settings CaMimoCapability(std::string_view reply, std::string_view board_type) {
  const auto value = PrefixValue(reply, "^DSONSCAP:");
  if (!value) return RawResponse(reply);
  const Strings f = Fields(*value);
  Settings out = Settings::object();
  // Boards outside the 2.0 star and mesh families report two separate flags, which are passed on
  // as text.
  if (!Is2_0StarOrMeshDevice(board_type)) {
    if (f.size() >= 2) {
      out["ca_enable"] = f[0];
      out["ca_mimo_enable"] = f[1];
    }
    return out;
  }
  // Here the first field is one mode number: 1 turns on ca_enable, 2 turns on ca_mimo_enable, and
  // other numbers leave both at `0`. The two are thus never on together.
  const auto mode = core::text::ParseInt(f[0]);
  if (!mode) return RawResponse(reply);
  out["mode"] = f[0];
  out["ca_enable"] = *mode == 1 ? "1" : "0";
  out["ca_mimo_enable"] = *mode == 2 ? "1" : "0";
  if (f.size() >= 2) out["type"] = f[1];
  return out;
}

Settings FrequencyHopping(std::string_view reply, std::string_view board_type) {
  const auto value = PrefixValue(reply, "^DFHC:");
  if (!value) return RawResponse(reply);
  const Strings f = Fields(*value);
  Settings out = Settings::object();
  // Exactly `1` means on; other text, an empty value included, reads as off.
  out["frequency_hopping"] = f[0] == "1";
  if (f.size() >= 2) {
    out["hop_interval"] = f[1];
  } else if (is1_0StarDevice(board_type)) {
    core::log::Stdout(fmt::format("Parsed 1.0 Star frequency hopping (single value) - status: {}", f[0]));
  }
  return out;
}

// The array size must match the number of rows: more rows do not compile, and fewer leave blank
// entries with a null reader.
constexpr std::array<std::pair<std::string_view, EntryReader>, 11> kEntries{{
    {"get_band_config", &BandConfig},
    {"get_auto_org_net_device_info", &AutoOrgNetDeviceInfo},
    {"get_sub_band_range", &SubBandRange},
    {"get_building_chain", &BuildingChain},
    {"get_radio_params", &RadioParams},
    {"get_radio_params_current", &RadioParams},
    {"get_radio_params_store", &RadioParamsStore},
    {"get_fixed_tx_power", &FixedTxPower},
    {"get_slave_max_tx_power", &SlaveMaxTxPower},
    {"get_ca_mimo_capability", &CaMimoCapability},
    {"get_frequency_hopping", &FrequencyHopping},
}};

}  // namespace

// Compares whole names, case included. The result may be null, so test it before calling.
EntryReader RadioEntry(std::string_view name) {
  for (const auto& [entry, reader] : kEntries) {
    if (entry == name) return reader;
  }
  return nullptr;
}

Settings RawResponse(std::string_view reply) { return Settings{{"raw_response", std::string(reply)}}; }

}  // namespace service::reply
