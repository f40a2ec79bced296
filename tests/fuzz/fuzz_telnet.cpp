// The telnet codec of socket lines.
//
// Input: a cut byte, then the bytes a client sends. Checked: decoding in
// pieces gives what decoding at once gives; the answers are whole option
// commands and never outnumber what asked for them; what Encode sends comes
// back through Decode unchanged (up to the line ends: CR NUL, CR LF and a
// lone LF are each one CR; binary input keeps them too); binary input is
// typed input but for the folded line ends, with the same answers; every answer agrees with the state it leaves;
// and two ends of this kind settle their options in a few rounds.
#include <cstdint>
#include <string>

#include "doorkit/telnet.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

using twk::fuzz::Input;
using twk::TelnetCodec;
namespace tn = twk::telnet;

void CheckReplies(const std::string& replies, const std::string& why) {
  FUZZ_CHECK(replies.size() % 3 == 0, why + ": answers are three-byte commands");
  for (std::size_t i = 0; i < replies.size(); i += 3) {
    const auto iac = static_cast<uint8_t>(replies[i]), verb = static_cast<uint8_t>(replies[i + 1]);
    FUZZ_CHECK(iac == tn::IAC && verb >= tn::WILL && verb <= tn::DONT, why + ": answer is an option command");
  }
}

// The data a client meant by `sent`, read as NVT text: CR NUL and CR LF are
// one CR, and so is an LF alone. When the data came first (no command before
// it), a LF or NUL that begins it ends the CR the host read before it
// started the door.
std::string NvtText(const std::string& sent, bool dataFirst) {
  std::string out;
  bool afterCr = dataFirst;
  for (char c : sent) {
    if (afterCr && (c == '\0' || c == '\n')) {
      afterCr = false;
      continue;
    }
    out.push_back(c == '\n' ? '\r' : c);
    afterCr = c == '\r';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::size_t cut = in.Byte();
  const std::string bytes = in.Rest();

  // Whole against piecewise.
  TelnetCodec whole, pieces;
  std::string d1, r1, d2, r2;
  whole.Decode(bytes, d1, r1);
  const std::size_t step = 1 + cut % 7;
  for (std::size_t i = 0; i < bytes.size(); i += step)
    pieces.Decode(std::string_view(bytes).substr(i, step), d2, r2);
  FUZZ_CHECK(d1 == d2 && r1 == r2, "decoding in pieces of " + std::to_string(step) + " differs");
  FUZZ_CHECK(d1.size() <= bytes.size(), "no data made up");
  FUZZ_CHECK(r1.size() <= bytes.size(), "no more answers than requests");
  CheckReplies(r1, "client bytes");
  for (uint8_t opt : {tn::OptBinary, tn::OptEcho, tn::OptSga})
    FUZZ_CHECK(whole.LocalOn(opt) == pieces.LocalOn(opt) && whole.RemoteOn(opt) == pieces.RemoteOn(opt),
               "option states agree");

  // A door that asks for the terminal type: whole against piecewise again,
  // and the name it keeps is bounded and only there once answered.
  {
    TelnetCodec askWhole, askPieces;
    askWhole.Greeting(true);
    askPieces.Greeting(true);
    std::string a1, q1, a2, q2;
    askWhole.Decode(bytes, a1, q1);
    for (std::size_t i = 0; i < bytes.size(); i += step)
      askPieces.Decode(std::string_view(bytes).substr(i, step), a2, q2);
    FUZZ_CHECK(a1 == a2 && q1 == q2, "asking: decoding in pieces differs");
    FUZZ_CHECK(askWhole.TerminalType() == askPieces.TerminalType(), "asking: the names agree");
    FUZZ_CHECK(askWhole.TerminalType().size() <= TelnetCodec::kMaxTerminalType, "the name is bounded");
    FUZZ_CHECK(askWhole.TerminalType().empty() || askWhole.TerminalTypeState() == TelnetCodec::Ttype::Answered,
               "a name only once answered");
  }

  // Binary input (dsz's relay): whole against piecewise, the answers of
  // typed input, and the data of typed input once its line ends are folded.
  {
    TelnetCodec binWhole(TelnetCodec::Input::Binary), binPieces(TelnetCodec::Input::Binary);
    std::string b1, s1, b2, s2;
    binWhole.Decode(bytes, b1, s1);
    for (std::size_t i = 0; i < bytes.size(); i += step)
      binPieces.Decode(std::string_view(bytes).substr(i, step), b2, s2);
    FUZZ_CHECK(b1 == b2 && s1 == s2, "binary: decoding in pieces differs");
    FUZZ_CHECK(s1 == r1, "binary input gets the answers typed input gets");
    const bool dataFirst = !(bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == tn::IAC &&
                             static_cast<uint8_t>(bytes[1]) != tn::IAC);
    FUZZ_CHECK(NvtText(b1, dataFirst) == d1, "typed input is binary input with its line ends folded");
  }

  // Encode then Decode: the door's own output, as a client would read it.
  {
    TelnetCodec reader;
    std::string back, replies;
    const std::string wire = TelnetCodec::Encode(bytes);
    for (std::size_t i = 0; i < wire.size(); i += step)
      reader.Decode(std::string_view(wire).substr(i, step), back, replies);
    FUZZ_CHECK(back == NvtText(bytes, true), "Encode/Decode round trip");
    FUZZ_CHECK(replies.empty(), "plain data asks nothing");
    TelnetCodec binaryReader(TelnetCodec::Input::Binary);
    std::string exact;
    for (std::size_t i = 0; i < wire.size(); i += step)
      binaryReader.Decode(std::string_view(wire).substr(i, step), exact, replies);
    FUZZ_CHECK(exact == bytes, "Encode/Decode round trip in binary");
    FUZZ_CHECK(replies.empty(), "binary data asks nothing");
  }

  // Every answer leaves the door in the state it announced: after the last
  // WILL it sends for an option the option is on at its side, after the last
  // WONT it is off (and so for DO/DONT and the client's side). That is what
  // keeps a conforming client in step with it.
  {
    int local[256], remote[256];
    for (int i = 0; i < 256; ++i) local[i] = remote[i] = -1;
    for (std::size_t i = 0; i + 2 < r1.size(); i += 3) {
      const auto verb = static_cast<uint8_t>(r1[i + 1]), opt = static_cast<uint8_t>(r1[i + 2]);
      if (verb == tn::WILL || verb == tn::WONT) local[opt] = verb == tn::WILL;
      if (verb == tn::DO || verb == tn::DONT) remote[opt] = verb == tn::DO;
    }
    for (int opt = 0; opt < 256; ++opt) {
      const auto o = static_cast<uint8_t>(opt);
      if (local[opt] >= 0) FUZZ_CHECK(whole.LocalOn(o) == (local[opt] == 1), "our side of option " + std::to_string(opt));
      if (remote[opt] >= 0)
        FUZZ_CHECK(whole.RemoteOn(o) == (remote[opt] == 1), "client side of option " + std::to_string(opt));
    }
  }

  // Two codecs of this kind as the two ends of a session: each greets, the
  // client then sends the input as data; each side answers the other until
  // both are quiet, which takes a few rounds, and the door reads the data.
  {
    TelnetCodec door, client;
    std::string toClient = door.Greeting(), toDoor = client.Greeting() + TelnetCodec::Encode(bytes);
    std::string doorData, clientData;
    int rounds = 0;
    while (!toClient.empty() || !toDoor.empty()) {
      FUZZ_CHECK(++rounds <= 4, "negotiation does not settle");
      std::string doorSays, clientSays;
      door.Decode(toDoor, doorData, doorSays);
      client.Decode(toClient, clientData, clientSays);
      CheckReplies(doorSays, "door");
      CheckReplies(clientSays, "client");
      toClient = doorSays;
      toDoor = clientSays;
    }
    FUZZ_CHECK(doorData == NvtText(bytes, false), "the client's data arrives");
    FUZZ_CHECK(clientData.empty(), "negotiation is no data");
    for (uint8_t opt : {tn::OptBinary, tn::OptSga})
      FUZZ_CHECK(door.LocalOn(opt) && door.RemoteOn(opt), "binary and SGA both ways");
  }
  return 0;
}
