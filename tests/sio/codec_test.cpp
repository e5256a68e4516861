// Wire formats of Engine.IO and Socket.IO: what the clients send must decode, what we
// send must be byte-exact, and malformed input must be refused.
#include <gtest/gtest.h>

#include <set>

#include "sio/base64.hpp"
#include "sio/engine_packet.hpp"
#include "sio/errors.hpp"
#include "sio/random_id.hpp"
#include "sio/socket_packet.hpp"

namespace sio {
namespace {

TEST(Base64, MatchesRfc4648Vectors) {
    // The last row is built with an explicit length because its first byte is zero, which would
    // otherwise end the string. Its bits 00000000 11111111 11111110 regroup into sixes as 0, 15,
    // 63 and 62, giving "AP/+" and so covering both non-alphanumeric symbols.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain);
    }
}

TEST(Base64, RefusesMalformedText) {
    // In order: a length that is not a multiple of four, a character outside the alphabet, a
    // single symbol whose six bits cannot fill a byte, and padding with no data.
    for (const auto* bad : {"Zg=", "Zm9v!A==", "Z===", "===="}) {
        EXPECT_THROW(base64_decode(bad), ProtocolError) << bad;
    }
}

// Twenty characters from a 64-symbol alphabet allow 2^120 ids, so a repeat among 1000 would point
// to a broken generator, not to chance.
TEST(RandomId, IsUrlSafeAndUnique) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const auto id = random_id();
        ASSERT_EQ(id.size(), 20u);
        EXPECT_EQ(id.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(EnginePayload, JoinsPacketsWithRecordSeparatorAndBase64ForBinary) {
    const std::vector<EnginePacket> packets = {
        EnginePacket::text(EngineType::message, "hello"),
        EnginePacket::bytes(std::string("\x01\x02\x03\x04", 4)),
        EnginePacket::text(EngineType::ping),
    };
    const auto body = encode_payload(packets);
    // Text records start with the type digit, while the binary one starts with "b" followed by
    // base64 and has no type digit. The literal is split after each \x1e because a hex escape
    // takes in all hex digits that follow, so a "b" or "2" directly behind it would become part of
    // the escape.
    EXPECT_EQ(body,
              "4hello\x1e"
              "bAQIDBA==\x1e"
              "2");

    const auto decoded = decode_payload(body);
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[0].type, EngineType::message);
    EXPECT_EQ(decoded[0].data(), "hello");
    EXPECT_TRUE(decoded[1].binary);
    EXPECT_EQ(decoded[1].data(), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(decoded[2].type, EngineType::ping);
}

TEST(EnginePayload, RefusesUnknownTypesEmptyRecordsAndBadBase64) {
    // A separator at either end creates an empty record, which is refused like an empty body. The
    // others have an unknown type or base64 with characters outside its alphabet.
    for (const std::string bad : {"", "7", "x", "4a\x1e",
                                  "\x1e"
                                  "4a",
                                  "b!!!!"}) {
        EXPECT_THROW(decode_payload(bad), ProtocolError) << bad;
    }
    EXPECT_THROW(decode_text_packet(""), ProtocolError);
}

// Uses a new decoder for each text, so no state carries over between cases. The result is empty
// when the packet still waits for attachments, and malformed text throws.
std::optional<Packet> decode(std::string_view text) {
    PacketDecoder decoder;
    return decoder.add_text(text);
}

TEST(SocketPacket, DecodesTheConnectFormsClientsSend) {
    struct Case {
        const char* text;
        const char* nsp;
        const char* auth;  // null when absent
    };
    // A missing namespace means "/". The comma after a namespace may be left out when nothing
    // follows it, and it never becomes part of the name.
    const Case cases[] = {
        {"0", "/", nullptr},
        {"0/custom", "/custom", nullptr},
        {"0/custom,", "/custom", nullptr},
        {"0/custom,{\"token\":\"abc\"}", "/custom", R"({"token":"abc"})"},
        {"0{\"token\":\"123\"}", "/", R"({"token":"123"})"},
    };
    for (const auto& c : cases) {
        const auto packet = decode(c.text);
        ASSERT_TRUE(packet) << c.text;
        EXPECT_EQ(packet->type, PacketType::connect);
        EXPECT_EQ(packet->nsp, c.nsp);
        if (c.auth) {
            EXPECT_EQ(to_json_text(*packet->data), c.auth);
        } else {
            EXPECT_FALSE(packet->data) << c.text;
        }
    }
}

TEST(SocketPacket, DecodesEventsAndAcksWithIds) {
    // Reads as type 2, namespace /chat up to the comma, id 12, then the data. The keys are sent as
    // b before a and must come back in that order, not sorted.
    const auto event = decode(R"(2/chat,12["say",{"b":1,"a":2}])");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, PacketType::event);
    EXPECT_EQ(event->nsp, "/chat");
    EXPECT_EQ(event->id, 12u);
    EXPECT_EQ(to_json_text(*event->data), R"(["say",{"b":1,"a":2}])");

    // Only the first digit is the type, so "37" is an ack with id 7.
    const auto ack = decode("37[]");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, PacketType::ack);
    EXPECT_EQ(ack->id, 7u);
    EXPECT_EQ(ack->nsp, "/");

    const auto disconnect = decode("1/custom,");
    ASSERT_TRUE(disconnect);
    EXPECT_EQ(disconnect->type, PacketType::disconnect);
    EXPECT_EQ(disconnect->nsp, "/custom");
}

// On the wire these follow the Engine.IO message type "4": "4abc", "42{}", "42abc[...]".
TEST(SocketPacket, RefusesMalformedPackets) {
    for (const auto* bad : {
             "", "9",
             "abc",                // no packet type
             "2{}",                // event data must be an array
             "2abc[\"message\"]",  // junk before the data
             "4abc",               // connect error that is not JSON
             "2[]",                // event without a name
             "2[\"connect\"]",     // reserved event name
             "2[{}]",              // name must be text
             "3{}",                // ack data must be an array
             "0[1]",               // connect data must be an object
             "1{}",                // disconnect carries no data
             "5[\"a\"]",           // binary event without attachment count
             "50-[\"a\"]",         // zero attachments
             "511-[\"a\"]",        // more attachments than allowed
             "2[\"a\"",            // truncated JSON
         }) {
        // In the binary rows the count follows the type digit: "50-" is type 5 with 0 attachments
        // and "511-" is type 5 with 11.
        EXPECT_THROW(decode(bad), ProtocolError) << bad;
    }
}

TEST(SocketPacket, EncodesCompactlyWithNamespaceAndId) {
    struct Case {
        Packet packet;
        const char* text;
    };
    // The root namespace is left out of the text, while others are followed by a comma even with
    // nothing behind it, as in "1/c,". An id of 0 is still written, so its presence must be
    // decided by the optional and not by its value. Keys keep their insertion order, and "é" goes
    // out as it is, not as an escape.
    const Case cases[] = {
        {{PacketType::connect, "/", {}, Json{{"sid", "abc"}}}, R"(0{"sid":"abc"})"},
        {{PacketType::connect, "/custom", {}, Json{{"sid", "abc"}}}, R"(0/custom,{"sid":"abc"})"},
        {{PacketType::connect_error, "/x", {}, Json{{"message", "Invalid namespace"}}},
         R"(4/x,{"message":"Invalid namespace"})"},
        {{PacketType::event, "/", 3, Json::array({"ev", Json{{"z", 1}, {"a", "é"}}})},
         R"(23["ev",{"z":1,"a":"é"}])"},
        {{PacketType::ack, "/c", 0, Json::array()}, "3/c,0[]"},
        {{PacketType::disconnect, "/c", {}, {}}, "1/c,"},
    };
    for (const auto& c : cases) {
        const auto encoded = encode_packet(c.packet);
        EXPECT_EQ(encoded.text, c.text);
        EXPECT_TRUE(encoded.attachments.empty());
    }
}

TEST(SocketPacket, BuffersTravelAsAttachmentsBehindPlaceholders) {
    const Packet packet{
        PacketType::event,
        "/",
        {},
        Json::array({"upload", binary("\x01\x02"), Json{{"nested", binary("xyz")}}})};
    // Buffers turn the event type 2 into 5, followed by the attachment count and a dash, hence
    // "52-". Placeholders are numbered in the order the buffers are met, including those inside
    // nested objects.
    const auto encoded = encode_packet(packet);
    EXPECT_EQ(
        encoded.text,
        R"(52-["upload",{"_placeholder":true,"num":0},{"nested":{"_placeholder":true,"num":1}}])");
    ASSERT_EQ(encoded.attachments.size(), 2u);
    EXPECT_EQ(encoded.attachments[0], "\x01\x02");
    EXPECT_EQ(encoded.attachments[1], "xyz");

    PacketDecoder decoder;
    // The packet is handed out only with its last attachment. The text and the first buffer each
    // return an empty optional.
    EXPECT_FALSE(decoder.add_text(encoded.text));
    EXPECT_FALSE(decoder.add_binary(encoded.attachments[0]));
    const auto decoded = decoder.add_binary(encoded.attachments[1]);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->type, PacketType::event);
    EXPECT_EQ(*decoded->data, *packet.data);

    // An ack with buffers changes from type 3 to 6, so "61-4" means type 6, one attachment, id 4.
    const auto ack = encode_packet({PacketType::ack, "/", 4, Json::array({binary("a")})});
    EXPECT_EQ(ack.text, R"(61-4[{"_placeholder":true,"num":0}])");
}

TEST(SocketPacket, RefusesAttachmentsOutOfOrder) {
    PacketDecoder stray_binary;
    EXPECT_THROW(stray_binary.add_binary("x"), ProtocolError);

    // One attachment is still due after the first text, so another text packet breaks the sequence
    // even though it is valid on its own.
    PacketDecoder text_while_due;
    EXPECT_FALSE(text_while_due.add_text(R"(51-["a",{"_placeholder":true,"num":0}])"));
    EXPECT_THROW(text_while_due.add_text(R"(2["b"])"), ProtocolError);

    // One attachment is announced but the placeholder asks for number 3. The text itself is
    // accepted, and the refusal comes once the attachment arrives and has to be placed.
    PacketDecoder bad_index;
    EXPECT_FALSE(bad_index.add_text(R"(51-["a",{"_placeholder":true,"num":3}])"));
    EXPECT_THROW(bad_index.add_binary("x"), ProtocolError);
}

// Arrays and objects nest at most 64 levels deep, the event's own array included; a buffer
// placed that deep still finds its place.
TEST(SocketPacket, RefusesDataNestedTooDeep) {
    const auto nested = [](std::size_t depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const std::string placeholder = R"({"_placeholder":true,"num":0})";
    // The event's own array plus 64 nested ones makes 65 levels, one more than allowed.
    EXPECT_THROW(decode("2[\"a\"," + nested(64, "") + "]"), ProtocolError);
    // The refusal has to come from the text alone, since decode never supplies the attachment.
    EXPECT_THROW(decode("51-[\"a\"," + nested(30000, placeholder) + "]"), ProtocolError);

    PacketDecoder at_limit;
    // Exactly at the limit: one event array, 62 nested arrays and the placeholder object make 64
    // levels.
    EXPECT_FALSE(at_limit.add_text("51-[\"a\"," + nested(62, placeholder) + "]"));
    const auto decoded = at_limit.add_binary("x");
    ASSERT_TRUE(decoded);
    // Index 1 skips the event name. Each of the 62 steps below then enters one array, ending at
    // the buffer that took the placeholder's place. The pointer refers into decoded, which has to
    // outlive it.
    const Json* inner = &(*decoded->data)[1];
    for (int level = 0; level < 62; ++level) inner = &(*inner)[0];
    EXPECT_EQ(*inner, binary("x"));
}

}  // namespace
}  // namespace sio
