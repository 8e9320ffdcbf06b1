// Decoding of adapter message bodies: flat bodies of plain texts take a
// short road, everything else the full decoder; both must bind the same
// message and word the same errors.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "handler/adapter_handler.h"

namespace {

// Plain copy of a decoded message that can be compared member by member. Read and Want both fill
// it by position, so a new or moved member must be changed in both places; two swapped texts would
// still compile.
struct Fields {
  std::string type, operation, device_id, nodeid, request_id, timestamp, api_key, client_id, ip_address, board_type;
  // The default matches how an absent parameters member is written after decoding, so Want can
  // leave it out.
  std::string parameters = "null";  // written as JSON
  int64_t retention_days = 0;
};

// Parameters are turned back into JSON text here, which lets a nested value be compared as one
// string.
Fields Read(const service::AdapterMessage& m) {
  return {m.Type,     m.Operation, m.DeviceID,  m.NodeID,    m.RequestID,
          m.Timestamp, m.APIKey,   m.ClientID, m.IPAddress, m.BoardType,
          core::json::Write(m.Parameters), m.RetentionDays};
}

// One expectation for each member, so a failure names the member that differs and the remaining
// ones are still checked.
void ExpectSame(const Fields& got, const Fields& want) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.operation, want.operation);
  EXPECT_EQ(got.device_id, want.device_id);
  EXPECT_EQ(got.nodeid, want.nodeid);
  EXPECT_EQ(got.request_id, want.request_id);
  EXPECT_EQ(got.timestamp, want.timestamp);
  EXPECT_EQ(got.api_key, want.api_key);
  EXPECT_EQ(got.client_id, want.client_id);
  EXPECT_EQ(got.ip_address, want.ip_address);
  EXPECT_EQ(got.board_type, want.board_type);
  EXPECT_EQ(got.parameters, want.parameters);
  EXPECT_EQ(got.retention_days, want.retention_days);
}

// The same body with one more unknown member holding a number, which only
// the full decoder reads and which it ignores.
std::string ThroughFullDecoder(const std::string& body) {
  // Needs a body holding an object: the new member goes right behind the first opening brace. That
  // is why only the accepted object bodies pass through here.
  const std::size_t open = body.find('{');
  // The object is empty when the first character after the brace that is not white space is the
  // closing brace. For "{ }" both searches give position 2.
  const bool empty = body.find_first_not_of(" \t\r\n", open + 1) == body.find('}', open);
  // The comma is left out for an empty object, where it would be a trailing comma and break the
  // JSON. {"type":"c"} becomes {"zz_unknown":0,"type":"c"}, and {} becomes {"zz_unknown":0}.
  return body.substr(0, open + 1) + R"("zz_unknown":0)" + (empty ? "" : ",") + body.substr(open + 1);
}

// The text members in the record's order, the rest as given.
Fields Want(std::vector<std::string> texts = {}, std::string parameters = "null", int64_t retention_days = 0) {
  // Fills the texts not given with empty ones, so the ten lookups below stay in range. Want({"c"})
  // sets the type alone, and a request_id needs four texts in front of it.
  texts.resize(10);
  return {texts[0], texts[1], texts[2], texts[3], texts[4],  texts[5],
          texts[6], texts[7], texts[8], texts[9], std::move(parameters), retention_days};
}

// An accepted body and the message expected from both decoding paths.
struct Case {
  std::string name;
  std::string body;
  Fields want;
};

TEST(AdapterDecode, PlainBodiesBindAsTheFullDecoderBindsThem) {
  // Rules worth keeping in mind: member names match by exact case, so "Type" is ignored beside
  // "type"; the last of a repeated member wins, even when it is null; escapes are resolved in
  // names as well as in values. Parameters come back with sorted names, so {"b":2,"a":"x"} is
  // expected as {"a":"x","b":2}.
  const Case cases[] = {
      {"every text member",
       R"({"type":"command","operation":"get_radio_monitor_status","device_id":"n1","nodeid":"n2","request_id":"r1",)"
       R"("timestamp":"2024-01-02T03:04:05Z","api_key":"k","client_id":"c","ip_address":"127.0.0.9","board_type":"b"})",
       Want({"command", "get_radio_monitor_status", "n1", "n2", "r1", "2024-01-02T03:04:05Z", "k", "c", "127.0.0.9", "b"})},
      {"spaces everywhere", " \t\r\n{ \"type\" :\n\"c\" , \"request_id\"\t: \"r\" }\n ", Want({"c", "", "", "", "r"})},
      {"empty object", "{}", Want()},
      {"empty object with space", "{ }", Want()},
      {"empty texts", R"({"type":"","operation":""})", Want()},
      {"unknown texts ignored", R"({"type":"c","extra":"x","Type":"y"})", Want({"c"})},
      {"nulls keep zero values", R"({"type":null,"parameters":null,"retention_days":null,"request_id":"r"})",
       Want({"", "", "", "", "r"})},
      {"the last of a repeated member wins", R"({"type":"a","type":"b"})", Want({"b"})},
      {"a null after a text empties it", R"({"type":"a","type":null})", Want()},
      {"a text after a null", R"({"type":null,"type":"a"})", Want({"a"})},
      {"escapes", R"({"type":"a\"b\\c\u0041\n","request_id":"\/"})", Want({"a\"b\\cA\n", "", "", "", "/"})},
      {"escaped key", R"({"typ\u0065":"c"})", Want({"c"})},
      {"texts beyond ASCII", R"({"type":"命令","device_id":"节点1"})", Want({"命令", "", "节点1"})},
      {"parameters", R"({"type":"c","parameters":{"b":2,"a":"x"}})",
       Want({"c"}, R"({"a":"x","b":2})")},
      {"retention days", R"({"retention_days":30,"type":"c"})",
       Want({"c"}, "null", 30)},
      {"unknown member of another kind", R"({"type":"c","extra":[1,{"a":true}]})", Want({"c"})},
      {"delete character", "{\"type\":\"a\x7f\"}", Want({"a\x7f"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = handler::DecodeAdapterMessage(c.body);
    // Fatal on purpose, since the next line dereferences the result.
    ASSERT_TRUE(decoded) << decoded.error().message();
    ExpectSame(Read(*decoded), c.want);
    // Decodes the altered body and compares it with the same expectation, so the two paths are
    // held equal through a fixed answer and cannot agree on a shared mistake.
    auto full = handler::DecodeAdapterMessage(ThroughFullDecoder(c.body));
    ASSERT_TRUE(full) << full.error().message();
    ExpectSame(Read(*full), c.want);
  }
}

// A body that must be rejected, with the wording of its error where that wording is fixed.
struct Refused {
  std::string name;
  std::string body;
  std::string error;  // empty: the parser's own text, whatever it is
};

TEST(AdapterDecode, MalformedOrMistypedBodiesGetTheFullDecodersText) {
  // Syntax errors mostly leave the text open, while a wrong kind must name both the JSON kind
  // found and the member's declared type. The text "30" is not converted for retention_days. A raw
  // tab inside a text is refused, though the delete character is accepted in the test above.
  const Refused cases[] = {
      {"nothing", "", "EOF"},
      {"only space", " \n", "EOF"},
      {"unclosed", R"({"type":"c")", ""},
      {"unclosed text", R"({"type":"c)", ""},
      {"trailing comma", R"({"type":"c",})", ""},
      {"no colon", R"({"type" "c"})", ""},
      {"bare word", R"({"type":nul})", ""},
      {"null followed by junk", R"({"type":nullx})", ""},
      {"two objects", R"({"type":"c"}{})", ""},
      {"junk after the object", R"({"type":"c"} x)", ""},
      {"raw control byte in a text", "{\"type\":\"a\tb\"}", ""},
      {"a number for a text", R"({"type":5})",
       "json: cannot unmarshal number into field AdapterMessage.type of type string"},
      {"a flag for a text", R"({"request_id":true})",
       "json: cannot unmarshal bool into field AdapterMessage.request_id of type string"},
      {"a text for parameters", R"({"parameters":"x"})",
       "json: cannot unmarshal string into field AdapterMessage.parameters of type map[string]interface {}"},
      {"a text for retention_days", R"({"retention_days":"30"})",
       "json: cannot unmarshal string into field AdapterMessage.retention_days of type int"},
      {"a list", "[]", "json: cannot unmarshal array into value of type AdapterMessage"},
      {"a text", R"("type")", "json: cannot unmarshal string into value of type AdapterMessage"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = handler::DecodeAdapterMessage(c.body);
    ASSERT_FALSE(decoded);
    // Without a fixed wording the message must at least say something.
    if (c.error.empty()) {
      EXPECT_FALSE(decoded.error().message().empty());
    } else {
      EXPECT_EQ(decoded.error().message(), c.error);
    }
  }
}

// Kept out of the table of accepted bodies because a bare null has no brace for ThroughFullDecoder
// to extend. It decodes without an error, unlike the empty body, which reports "EOF".
TEST(AdapterDecode, JsonNullBodyIsAnEmptyMessage) {
  auto decoded = handler::DecodeAdapterMessage("null");
  ASSERT_TRUE(decoded) << decoded.error().message();
  ExpectSame(Read(*decoded), Want());
}

}  // namespace
