// The telnet codec of socket lines: data and negotiation separated, answers
// given only when an option changes, CR NUL and CR LF folded for typed input
// and kept for binary.
#include <gtest/gtest.h>

#include <string>

#include "doorkit/telnet.h"

namespace twk::posix {
namespace {

using namespace telnet;

// Builds strings from numbers because telnet sequences contain zero bytes, which would cut short a
// string made from a plain literal.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Decodes `in` whole, or byte by byte (split): sequences may be split
// anywhere by the reads.
void DecodeAs(TelnetCodec& codec, const std::string& in, bool split, std::string& data, std::string& replies) {
  if (!split) {
    codec.Decode(in, data, replies);
    return;
  }
  // Feeding one byte a call works only if the codec remembers a half-read command or a pending CR
  // between calls, and if Decode appends to data and replies instead of overwriting them.
  for (char ch : in) codec.Decode(std::string(1, ch), data, replies);
}

// One row of input with the exact data and answers it must produce. The same expectation holds
// whether the bytes arrive whole or split.
struct DecodeCase {
  const char* name;
  // The greeting changes what counts as news. DO ECHO after it only confirms an offer and gets no
  // answer, while DO SGA without it turns the option on and is answered with WILL SGA.
  bool greeted;  // the door's offers were sent first
  std::string in;
  std::string data;
  std::string replies;
};

TEST(PlatformTelnet, DecodeTable) {
  const DecodeCase cases[] = {
      {"plain bytes", true, "abc\x01\x7f\x80", "abc\x01\x7f\x80", ""},
      {"IAC IAC is one 255", true, B({'a', IAC, IAC, 'b'}), B({'a', 255, 'b'}), ""},
      {"DO for an offered option needs no answer", true, B({IAC, DO, OptEcho, 'x'}), "x", ""},
      {"DO for an option we like, not offered", false, B({IAC, DO, OptSga}), "", B({IAC, WILL, OptSga})},
      {"DO for anything else is refused", true, B({IAC, DO, 24}), "", B({IAC, WONT, 24})},
      {"WILL for anything else is refused", true, B({IAC, WILL, 31, 'k'}), "k", B({IAC, DONT, 31})},
      {"WILL ECHO from the client is refused", true, B({IAC, WILL, OptEcho}), "", B({IAC, DONT, OptEcho})},
      {"WILL BINARY accepted when not asked", false, B({IAC, WILL, OptBinary}), "", B({IAC, DO, OptBinary})},
      {"WONT for an asked option: no answer", true, B({IAC, WONT, OptBinary}), "", ""},
      {"DONT for an asked option: no answer", true, B({IAC, DONT, OptEcho}), "", ""},
      {"WONT for an option that is off: no answer", false, B({IAC, WONT, 24}), "", ""},
      {"subnegotiation skipped", true, B({'a', IAC, SB, 24, 1, IAC, SE, 'b'}), "ab", ""},
      {"IAC IAC inside a subnegotiation", true, B({IAC, SB, 31, 0, IAC, IAC, 25, IAC, SE, 'z'}), "z", ""},
      {"subnegotiation without SE ends at the next command", true, B({IAC, SB, 24, 'q', IAC, NOP, 'r'}), "r", ""},
      {"other commands dropped", true, B({IAC, NOP, 'a', IAC, AYT, IAC, GA, IAC, DM, 'b', IAC, IP}), "ab", ""},
      {"CR NUL is CR", true, B({'a', '\r', 0, 'b'}), "a\rb", ""},
      {"CR LF is CR", true, "a\r\nb", "a\rb", ""},
      {"CR before other bytes stays", true, "\rx\r\r\n", "\rx\r\r", ""},
      {"a lone LF is CR, a lone NUL stays", true, B({'a', '\n', 0, 'a', '\n', '\n'}), B({'a', '\r', 0, 'a', '\r', '\r'}), ""},
      // The first bytes of a line the door is handed mid-call: a LF or NUL
      // before any other byte ends the CR a host read before it started the
      // door (WWIV's relay passes on the LF of the CR LF that chose the door).
      {"LF before any other byte ends a CR the host took", true, B({'\n', 'a', '\n'}), B({'a', '\r'}), ""},
      {"NUL before any other byte too", true, B({0, '\r', 0}), "\r", ""},
      {"a client that negotiates first: its LF is Enter", true, B({IAC, DO, 24, '\n', '\n'}), "\r\r",
       B({IAC, WONT, 24})},
      {"a 255 first: the LF after it is Enter", true, B({IAC, IAC, '\n'}), B({255, '\r'}), ""},
      {"CR LF then LF is two CRs", true, "\r\n\n", "\r\r", ""},
      {"CR, negotiation, LF", true, B({'\r', IAC, DO, 24, '\n', 'y'}), "\ry", B({IAC, WONT, 24})},
      {"255 after CR is data", true, B({'\r', IAC, IAC}), B({'\r', 255}), ""},
  };
  for (const auto& c : cases) {
    for (bool split : {false, true}) {
      TelnetCodec codec;
      if (c.greeted) codec.Greeting();
      std::string data, replies;
      DecodeAs(codec, c.in, split, data, replies);
      EXPECT_EQ(data, c.data) << c.name << (split ? " (split)" : "");
      EXPECT_EQ(replies, c.replies) << c.name << (split ? " (split)" : "");
    }
  }
}

// The same bytes decoded as typed input (the door's keys) and as binary data
// (dsz's relay): the line ends differ, the framing and the answers do not.
TEST(PlatformTelnet, BinaryInputKeepsEveryDataByte) {
  struct Case {
    const char* name;
    std::string in;
    std::string typed;
    std::string binary;
    std::string replies;
  };
  // A command between CR and NUL does not part them, so typed input for CR, IAC NOP, NUL is a
  // single CR. An escaped 255 is data and does part them, so the NUL after it stays even in typed
  // input.
  const Case cases[] = {
      {"CR NUL", B({'a', '\r', 0, 'b'}), "a\rb", B({'a', '\r', 0, 'b'}), ""},
      {"CR LF", "a\r\nb", "a\rb", "a\r\nb", ""},
      {"a lone LF", "a\nb\n", "a\rb\r", "a\nb\n", ""},
      {"CR, a command, NUL", B({'\r', IAC, NOP, 0}), "\r", B({'\r', 0}), ""},
      {"CR, negotiation, LF", B({'\r', IAC, DO, 24, '\n'}), "\r", "\r\n", B({IAC, WONT, 24})},
      {"IAC IAC after CR", B({'\r', IAC, IAC, 0}), B({'\r', 255, 0}), B({'\r', 255, 0}), ""},
      {"a subnegotiation with CR NUL inside", B({'x', IAC, SB, 31, '\r', 0, IAC, SE, 'y'}), "xy", "xy", ""},
      {"commands dropped", B({IAC, NOP, 'a', IAC, AYT, 'b', IAC, GA}), "ab", "ab", ""},
      {"WILL for anything else is refused", B({IAC, WILL, 31, 'k'}), "k", "k", B({IAC, DONT, 31})},
  };
  for (const auto& c : cases) {
    for (auto input : {TelnetCodec::Input::Typed, TelnetCodec::Input::Binary}) {
      const bool binary = input == TelnetCodec::Input::Binary;
      for (bool split : {false, true}) {
        // The input mode is fixed when the codec is made, so typed and binary decoding each get
        // their own instance.
        TelnetCodec codec(input);
        codec.Greeting();
        std::string data, replies;
        DecodeAs(codec, c.in, split, data, replies);
        const std::string how = std::string(binary ? " (binary" : " (typed") + (split ? ", split)" : ")");
        EXPECT_EQ(data, binary ? c.binary : c.typed) << c.name << how;
        // One column of answers serves both modes: negotiation must not depend on how line ends
        // are treated.
        EXPECT_EQ(replies, c.replies) << c.name << how;
      }
    }
  }
}

TEST(PlatformTelnet, GreetingAsksForBinaryCharacterMode) {
  TelnetCodec codec;
  // Five requests of three bytes each. Echo is only offered, because the door does the echoing,
  // while SGA and BINARY are settled separately for each direction.
  EXPECT_EQ(codec.Greeting(), B({IAC, WILL, OptEcho, IAC, WILL, OptSga, IAC, DO, OptSga, IAC, WILL, OptBinary,
                                 IAC, DO, OptBinary}));
  // Asked once only.
  EXPECT_EQ(codec.Greeting(), "");
  std::string data, replies;
  // The client agrees to all five requests. Each agreement confirms something already asked, so
  // answering any of them would be redundant and could start a loop.
  codec.Decode(B({IAC, DO, OptEcho, IAC, DO, OptSga, IAC, WILL, OptSga, IAC, DO, OptBinary, IAC, WILL, OptBinary}),
               data, replies);
  EXPECT_EQ(replies, "");
  // LocalOn covers what the door does, agreed by the client's DO. RemoteOn covers what the client
  // does, agreed by its WILL.
  EXPECT_TRUE(codec.LocalOn(OptEcho));
  EXPECT_TRUE(codec.LocalOn(OptBinary));
  EXPECT_TRUE(codec.RemoteOn(OptSga));
  EXPECT_TRUE(codec.RemoteOn(OptBinary));
}

TEST(PlatformTelnet, OptionsAnswerOnlyChangesSoNothingLoops) {
  TelnetCodec codec;
  codec.Greeting();
  std::string data, replies;
  codec.Decode(B({IAC, DO, OptEcho}), data, replies);
  // A client that turns echo off and on again gets one answer for each
  // change and none for a repeat.
  codec.Decode(B({IAC, DONT, OptEcho}), data, replies);
  // replies was not cleared after the first DO ECHO, so this exact match also shows that the
  // confirmation drew no answer.
  EXPECT_EQ(replies, B({IAC, WONT, OptEcho}));
  replies.clear();
  codec.Decode(B({IAC, DONT, OptEcho}), data, replies);
  EXPECT_EQ(replies, "");
  codec.Decode(B({IAC, DO, OptEcho}), data, replies);
  // The earlier offer no longer counts once the client has turned echo off, so this DO is a real
  // change and is answered with WILL.
  EXPECT_EQ(replies, B({IAC, WILL, OptEcho}));
  replies.clear();
  codec.Decode(B({IAC, DO, OptEcho}), data, replies);
  EXPECT_EQ(replies, "");
  EXPECT_TRUE(codec.LocalOn(OptEcho));
  // data was passed to every call and stayed empty: negotiation bytes must not reach the caller's
  // input.
  EXPECT_EQ(data, "");
}

TEST(PlatformTelnet, EncodeDoublesIac) {
  // Every 255 is doubled, even in a run: five bytes with three of them become eight.
  EXPECT_EQ(TelnetCodec::Encode(B({'a', 255, 'b', 255, 255})), B({'a', 255, 255, 'b', 255, 255, 255, 255}));
  // Encode is static and knows no option state, so it leaves CR and LF alone. The handling of a
  // bare CR belongs to EncodeForClient.
  EXPECT_EQ(TelnetCodec::Encode("\r\n\x1b[0m"), "\r\n\x1b[0m");
  EXPECT_EQ(TelnetCodec::Encode(""), "");
}

TEST(PlatformTelnet, BareCrGetsNulOnlyWhenBinaryWasRefused) {
  TelnetCodec codec;
  codec.Greeting();
  const std::string text = B({'a', '\r', 'b', '\r', '\n', 255, '\r'});
  // Binary has been offered and not refused, so a bare CR goes out as it is. Only the 255 is
  // doubled, making eight bytes of seven.
  EXPECT_EQ(codec.EncodeForClient(text), B({'a', '\r', 'b', '\r', '\n', 255, 255, '\r'}));
  std::string data, replies;
  codec.Decode(B({IAC, DONT, OptBinary}), data, replies);
  // After the refusal a CR not followed by LF gets a NUL, so the text grows to ten bytes. The CR
  // before LF is unchanged, and the one at the end of the text gets its NUL because no LF follows
  // it in this call.
  EXPECT_EQ(codec.EncodeForClient(text), B({'a', '\r', 0, 'b', '\r', '\n', 255, 255, '\r', 0}));
}

// The ask for the client's terminal type (RFC 1091): DO in the greeting,
// SEND once the client agrees (whether it offered first or answered), the
// first IS kept; a refusal or a client that was never asked changes nothing.
TEST(PlatformTelnet, TerminalTypeAskedOnceAndKept) {
  // The one request the codec may send in these rows. Comparing replies with it exactly also
  // catches a second request.
  const std::string send = B({IAC, SB, OptTerminalType, TtypeSend, IAC, SE});
  struct Case {
    const char* name;
    // Passed to Greeting. Without it the codec treats terminal type like any other unsupported
    // option and refuses the client's WILL.
    bool ask;
    std::string in;
    std::string replies;
    TelnetCodec::Ttype state;
    std::string type;
  };
  // In the answers, the 0 after option 24 marks IS and the name follows. The 60-letter name is
  // dropped whole, not cut short: the type stays empty and the state stays Waiting, as if no
  // answer had come.
  const Case cases[] = {
      {"agrees, then answers", true,
       B({IAC, WILL, 24, IAC, SB, 24, 0, 'x', 't', 'e', 'r', 'm', IAC, SE, 'k'}), send,
       TelnetCodec::Ttype::Answered, "xterm"},
      {"a second answer is not taken", true,
       B({IAC, WILL, 24, IAC, SB, 24, 0, 'v', 't', IAC, SE, IAC, SB, 24, 0, 'a', IAC, SE}), send,
       TelnetCodec::Ttype::Answered, "vt"},
      {"refuses", true, B({IAC, WONT, 24}), "", TelnetCodec::Ttype::Refused, ""},
      {"agrees, never answers", true, B({IAC, WILL, 24, 'a'}), send, TelnetCodec::Ttype::Waiting, ""},
      {"an answer too long is none", true,
       B({IAC, WILL, 24, IAC, SB, 24, 0}) + std::string(60, 'n') + B({IAC, SE}), send,
       TelnetCodec::Ttype::Waiting, ""},
      {"not asked: refused as before", false, B({IAC, WILL, 24, IAC, SB, 24, 0, 'x', IAC, SE}), B({IAC, DONT, 24}),
       TelnetCodec::Ttype::NotAsked, ""},
  };
  for (const auto& c : cases) {
    for (bool split : {false, true}) {
      TelnetCodec codec;
      const std::string hello = codec.Greeting(c.ask);
      // The request for the terminal type must be in the greeting exactly when it was asked for,
      // so both outcomes are compared with c.ask.
      EXPECT_EQ(hello.find(B({IAC, DO, 24})) != std::string::npos, c.ask) << c.name;
      std::string data, replies;
      DecodeAs(codec, c.in, split, data, replies);
      EXPECT_EQ(replies, c.replies) << c.name << (split ? " (split)" : "");
      // Waiting means the client agreed but no usable name has arrived. Refused and NotAsked also
      // leave the type empty, so only the state tells these cases apart.
      EXPECT_EQ(codec.TerminalTypeState(), c.state) << c.name;
      EXPECT_EQ(codec.TerminalType(), c.type) << c.name;
      // The subnegotiation is no data; the keys around it are.
      EXPECT_EQ(data, c.in.back() == 'k' || c.in.back() == 'a' ? std::string(1, c.in.back()) : "") << c.name;
    }
  }
}

}  // namespace
}  // namespace twk::posix
