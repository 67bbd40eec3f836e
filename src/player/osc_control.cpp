/*
 * Turns OSC datagrams into live commands for the player. A packet is copied and split into
 * messages by DecodeElement and DecodeBundle, which recurse with a depth limit. Each message is
 * matched against kTable by address and argument count; ReadArgs checks and converts its
 * arguments, and MessageCommand builds either script event bytes or a playback command such as a
 * seek. Any bad message drops the whole packet. OscReceiver owns a UDP socket and a thread that
 * polls it, decodes each datagram and pushes the commands, or throttled warnings, onto the
 * caller's LiveQueue.
 */
#include "player/osc_control.h"

#include <arpa/inet.h>
#include <lo/lo_lowlevel.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "player/script.h"

namespace {

// An address may appear more than once with different argument strings, as /tarn/pause does;
// MessageCommand picks the entry whose argument count matches the message. Every argument string
// uses only 'i', 'n' and 's', the kinds ReadArgs understands.
const std::vector<OscAddress> kTable = {
    {"/tarn/wave", "nnnnnn", "wave level and bands 1-5, each 0..1 (as a Wave event)"},
    {"/tarn/unload", "i", "UnloadEffect id"},
    {"/tarn/layer", "ii", "SetLayer layer id"},
    {"/tarn/fadeout", "i", "FadeOutLayer layer"},
    {"/tarn/reset", "i", "ResetEffect id"},
    {"/tarn/command", "is", "EffectCommand id name"},
    {"/tarn/filter/command", "is", "FilterCommand id name"},
    {"/tarn/speed", "in", "EffectSpeed id speed"},
    {"/tarn/filter/intensity", "in", "FilterIntensity id intensity"},
    {"/tarn/blend", "ii", "EffectBlend id mode"},
    {"/tarn/filter", "is", "SetFilter id file (a file name in filters/, no directories)"},
    {"/tarn/filter/param", "iin", "FilterParam id index value (integer: int32 bytes, number: float32)"},
    {"/tarn/effect/param", "iiiin", "EffectParam id group item param value (as above)"},
    {"/tarn/time", "in", "EffectTime id time"},
    {"/tarn/seek", "n", "seek to a show time in seconds"},
    {"/tarn/seekby", "n", "seek by seconds (negative: back)"},
    {"/tarn/home", "", "seek to the show's start"},
    {"/tarn/pause", "i", "1 pauses, 0 plays"},
    {"/tarn/pause", "", "pause or play"},
    {"/tarn/step", "", "one frame forward while paused"},
    {"/tarn/reload", "", "reload the script and every definition at the current time"},
};

// The outermost element is depth 0 and each bundle element adds one, so a bundle met at depth 9 is
// refused.
constexpr int kMaxBundleDepth = 8;

// The arguments of one message, read as the table's kinds.
struct Args {
  std::vector<double> numbers;    // 'i' and 'n' arguments, in order
  // Parallel to numbers; ValueBytes uses it to keep an OSC integer as int32 bytes and a float as
  // float32 bytes.
  std::vector<bool> integral;     // the argument came as an OSC integer
  std::vector<std::string> texts; // 's' arguments, in order
};

// OSC type tags 'i' (int32) and 'h' (int64) are integers, 'f' (float32) and 'd' (double) are
// numbers; NumberOf widens each of them to double.
bool IsInt(char t) { return t == 'i' || t == 'h'; }
bool IsFloat(char t) { return t == 'f' || t == 'd'; }

// liblo's arguments sit on 4-byte boundaries while lo_arg is a union with
// 8-byte members: read them through their bytes, not through the union.
template <class T>
T ArgAs(const lo_arg* a) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(a), sizeof v);
  return v;
}

double NumberOf(char type, const lo_arg* a) {
  switch (type) {
    case 'i': return ArgAs<int32_t>(a);
    case 'h': return static_cast<double>(ArgAs<int64_t>(a));
    case 'f': return ArgAs<float>(a);
    case 'd': return ArgAs<double>(a);
  }
  return 0.0;
}

// Checks the message's types against `want` and reads the arguments.
bool ReadArgs(const char* types, lo_arg** argv, int argc, const char* want, Args* args, std::string* why) {
  const size_t n = strlen(want);
  // The argument count and the type string length must both equal the wanted kinds, so the loop
  // never reads past argv.
  if (static_cast<size_t>(argc) != n || strlen(types) != n) {
    *why = "takes " + std::to_string(n) + " arguments, got " + std::to_string(argc);
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const char t = types[i];
    switch (want[i]) {
      case 'i': {
        // An integer slot also takes a float holding a whole value: 3.0f becomes 3, while 3.5f,
        // NaN, infinity or 3e10 is refused.
        if (!IsInt(t) && !IsFloat(t)) break;
        const double v = NumberOf(t, argv[i]);
        if (!std::isfinite(v) || v != std::floor(v) || v < INT32_MIN || v > INT32_MAX) {
          *why = "argument " + std::to_string(i + 1) + " is not a 32-bit integer";
          return false;
        }
        args->numbers.push_back(v);
        args->integral.push_back(true);
        continue;
      }
      case 'n':
        // A number slot takes any float without a range check but range-checks integers, so an
        // int64 of 5000000000 is refused while a double 5e9 passes.
        if (!IsInt(t) && !IsFloat(t)) break;
        args->numbers.push_back(NumberOf(t, argv[i]));
        args->integral.push_back(IsInt(t));
        if (IsInt(t) && (args->numbers.back() < INT32_MIN || args->numbers.back() > INT32_MAX)) {
          *why = "argument " + std::to_string(i + 1) + " is out of range";
          return false;
        }
        continue;
      case 's':
        // Both the 's' string and 'S' symbol tags are read as text, copied into std::string before
        // the message is freed.
        if (t != 's' && t != 'S') break;
        args->texts.emplace_back(reinterpret_cast<const char*>(argv[i]));
        continue;
    }
    *why = std::string("argument ") + std::to_string(i + 1) + " has type '" + t + "'";
    return false;
  }
  return true;
}

// Four value bytes of a parameter: an integer as int32, a number as float32.
void ValueBytes(double v, bool integral, uint8_t out[4]) {
  uint32_t u;
  if (integral) {
    u = static_cast<uint32_t>(static_cast<int32_t>(v));
  } else {
    const float f = static_cast<float>(v);
    std::memcpy(&u, &f, sizeof u);
  }
  // Bytes go out least significant first: the integer 1 gives 01 00 00 00, -1 gives FF FF FF FF,
  // and the float 1.0 (bits 0x3F800000) gives 00 00 80 3F.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

bool PlainFileName(const std::string& s) {
  // Refuses empty names, "." and ".." and any text with a forward or back slash, so the text names
  // no directory.
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\\') == std::string::npos;
}

bool Byte(double v, int argument, std::string* why) {
  // Called only on 'i' arguments, which ReadArgs has already limited to whole int32 values; this
  // adds the tighter signed-byte limit of the I8 fields.
  if (FitsI8(static_cast<int64_t>(v))) return true;
  *why = "argument " + std::to_string(argument) + " must be -128..127";
  return false;
}

// Builds the command of one message of the table.
bool MessageCommand(const std::string& path, const char* types, lo_arg** argv, int argc,
                    LiveCommand* c, std::string* why) {
  using K = LiveCommand::Kind;
  c->source = "OSC";
  const OscAddress* entry = nullptr;
  bool pathKnown = false;
  // The whole table is scanned: pathKnown tells an unknown address from a known one with the wrong
  // argument count, which get different messages.
  for (const OscAddress& a : kTable) {
    if (path != a.path) continue;
    pathKnown = true;
    if (strlen(a.args) == static_cast<size_t>(argc)) entry = &a;
  }
  if (!pathKnown) {
    // The address comes from the network, so at most 64 bytes are shown and any control or
    // non-ASCII byte becomes '?'.
    std::string shown = path.substr(0, 64);
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 32 || static_cast<unsigned char>(ch) > 126) ch = '?';
    *why = "unknown address " + shown;
    return false;
  }
  if (!entry) {
    *why = std::string(path) + " does not take " + std::to_string(argc) + " arguments";
    return false;
  }
  Args a;
  if (!ReadArgs(types, argv, argc, entry->args, &a, why)) {
    *why = path + ": " + *why;
    return false;
  }
  const std::vector<double>& n = a.numbers;
  // The cast is exact: every slot read through id is an 'i' slot that passed the whole-number
  // int32 check.
  auto id = [&](size_t i) { return static_cast<int32_t>(n[i]); };
  if (path == "/tarn/wave") {
    EventBytes e(kEventWave);
    for (double v : n) {
      if (std::isnan(v)) {
        *why = path + ": a value is not a number";
        return false;
      }
      // Clamped to 0..1 and rounded to a byte: 0.5 gives floor(128.0) = 128, 1.0 gives 255, any
      // negative gives 0, and +infinity clamps to 255.
      const double unit = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
      e.U8(static_cast<uint8_t>(std::floor(unit * 255.0 + 0.5)));
    }
    c->event = e.bytes();
  } else if (path == "/tarn/unload") {
    c->event = EventBytes(kEventUnloadEffect).I32(id(0)).bytes();
  } else if (path == "/tarn/layer") {
    if (!Byte(n[0], 1, why)) return false;
    c->event = EventBytes(kEventSetLayer).I8(id(0)).I32(id(1)).bytes();
  } else if (path == "/tarn/fadeout") {
    if (!Byte(n[0], 1, why)) return false;
    c->event = EventBytes(kEventFadeOutLayer).I8(id(0)).bytes();
  } else if (path == "/tarn/reset") {
    c->event = EventBytes(kEventResetEffect).I32(id(0)).bytes();
  } else if (path == "/tarn/command" || path == "/tarn/filter/command") {
    const int type = path == "/tarn/command" ? kEventEffectCommand : kEventFilterCommand;
    c->event = EventBytes(type).I32(id(0)).Str(a.texts[0]).bytes();
  } else if (path == "/tarn/filter") {
    if (!PlainFileName(a.texts[0])) {
      *why = path + ": the filter must be a file name in filters/, without directories";
      return false;
    }
    c->event = EventBytes(kEventSetFilter).I32(id(0)).Str(a.texts[0]).bytes();
  } else if (path == "/tarn/speed" || path == "/tarn/filter/intensity" || path == "/tarn/time") {
    const int type = path == "/tarn/speed" ? kEventEffectSpeed
                     : path == "/tarn/time" ? kEventEffectTime
                                            : kEventFilterIntensity;
    // The value is narrowed to float32 whether it came as an integer or a number, so the int32
    // 16777217 becomes 16777216.
    c->event = EventBytes(type).I32(id(0)).F32(static_cast<float>(n[1])).bytes();
  } else if (path == "/tarn/blend") {
    c->event = EventBytes(kEventEffectBlend).I32(id(0)).I32(id(1)).bytes();
  } else if (path == "/tarn/filter/param") {
    if (!Byte(n[1], 2, why)) return false;
    uint8_t v[4];
    // The value keeps its OSC kind, an integer as int32 bytes and a float as float32 bytes, in
    // four raw bytes after the index.
    ValueBytes(n[2], a.integral[2], v);
    c->event = EventBytes(kEventFilterParam).I32(id(0)).I8(id(1)).Raw4(v).bytes();
  } else if (path == "/tarn/effect/param") {
    if (!Byte(n[0], 1, why) || !Byte(n[1], 2, why) || !Byte(n[3], 4, why)) return false;
    uint8_t v[4];
    ValueBytes(n[4], a.integral[4], v);
    c->event = EventBytes(kEventEffectParam).I8(id(0)).I8(id(1)).I32(id(2)).I8(id(3)).Raw4(v).bytes();
  } else if (path == "/tarn/seek" || path == "/tarn/seekby") {
    // An integer argument is always finite; a float can be NaN or infinity and is refused.
    if (!std::isfinite(n[0])) {
      *why = path + ": not a time";
      return false;
    }
    // Playback commands carry kind and value; event is not set for them.
    c->kind = path == "/tarn/seek" ? K::Seek : K::SeekBy;
    c->value = n[0];
  } else if (path == "/tarn/home") {
    c->kind = K::Home;
  } else if (path == "/tarn/pause") {
    // The two /tarn/pause entries differ by argument count: none toggles, one passes its integer
    // on as the value.
    c->kind = argc == 0 ? K::TogglePause : K::Pause;
    c->value = argc == 0 ? 0.0 : n[0];
  } else if (path == "/tarn/step") {
    c->kind = K::StepFrame;
  } else if (path == "/tarn/reload") {
    c->kind = K::Reload;
  }
  return true;
}

bool DecodeElement(uint8_t* data, size_t size, int depth, std::vector<LiveCommand>* out, std::string* why);

// Walks the elements of a bundle whose 16-byte header is already recognised; each element is a
// big-endian 32-bit length and that many bytes, decoded recursively. Example: a 36-byte bundle
// with one 16-byte message reads length 16 at offset 16, decodes bytes 20 to 35 and stops with at
// = 36.
bool DecodeBundle(uint8_t* data, size_t size, int depth, std::vector<LiveCommand>* out, std::string* why) {
  if (depth > kMaxBundleDepth) {
    *why = "bundles nested too deep";
    return false;
  }
  size_t at = 16;  // "#bundle\0" and the time tag
  while (at < size) {
    // Fewer than four bytes left cannot hold a length, so trailing bytes are an error, not
    // ignored.
    if (size - at < 4) {
      *why = "bundle element without its size";
      return false;
    }
    const uint32_t len = uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                         uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]);
    at += 4;
    // The length must be positive, a multiple of four and within what is left; comparing with size
    // - at means at + len is never computed past the buffer.
    if (len == 0 || len % 4 != 0 || len > size - at) {
      *why = "bundle element size " + std::to_string(len) + " does not fit";
      return false;
    }
    if (!DecodeElement(data + at, len, depth + 1, out, why)) return false;
    at += len;
  }
  return true;
}

bool DecodeElement(uint8_t* data, size_t size, int depth, std::vector<LiveCommand>* out, std::string* why) {
  // The 8-byte compare includes the literal's terminating NUL, so only "#bundle" plus its NUL,
  // with room for the time tag, opens a bundle.
  if (size >= 16 && memcmp(data, "#bundle", 8) == 0) return DecodeBundle(data, size, depth, out, why);
  if (size < 4 || size % 4 != 0 || data[0] != '/') {
    *why = "not an OSC message";
    return false;
  }
  // The address is checked to end inside the buffer before it is used as a C string.
  const char* path = lo_get_path(data, static_cast<ssize_t>(size));
  if (!path) {
    *why = "the address is not a terminated text";
    return false;
  }
  int result = 0;
  lo_message m = lo_message_deserialise(data, size, &result);
  if (!m) {
    *why = "malformed message (liblo error " + std::to_string(result) + ")";
    return false;
  }
  const char* types = lo_message_get_types(m);
  LiveCommand c;
  const bool ok = MessageCommand(path, types ? types : "", lo_message_get_argv(m), lo_message_get_argc(m), &c, why);
  // Freed only after MessageCommand has copied every argument it keeps.
  lo_message_free(m);
  if (ok) out->push_back(std::move(c));
  return ok;
}

}  // namespace

const std::vector<OscAddress>& OscAddressTable() { return kTable; }

bool DecodeOscPacket(const uint8_t* data, size_t size, std::vector<LiveCommand>* out, std::string* why) {
  // The 65536-byte cap matches the receive buffer in Run.
  if (!data || size == 0 || size > 65536) {
    *why = "empty or oversized packet";
    return false;
  }
  // liblo reads from a writable buffer; the packet stays the caller's.
  std::vector<uint8_t> copy(data, data + size);
  // Commands gather in a local list and reach out only when the whole packet decoded, so a bundle
  // with one bad message appends nothing.
  std::vector<LiveCommand> decoded;
  if (!DecodeElement(copy.data(), copy.size(), 0, &decoded, why)) return false;
  for (LiveCommand& c : decoded) out->push_back(std::move(c));
  return true;
}

OscReceiver::~OscReceiver() { Stop(); }

bool OscReceiver::Start(const std::string& address, int port, LiveQueue* queue, std::string* error) {
  // Start can be called again: any earlier thread and socket are stopped first.
  Stop();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Only numeric hosts and ports are accepted, so no name lookup happens; only the first result is
  // used.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    *error = "OSC: " + address + " is not a numeric IP address";
    return false;
  }
  int fd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    *error = "OSC: can't listen on " + address + " port " + service + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    freeaddrinfo(found);
    return false;
  }
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // With port 0 the system picks the port; reading the bound address back gives the real number
  // for port().
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  fd_ = fd;
  queue_ = queue;
  // Stop left quit_ set, so it is cleared before the thread starts.
  quit_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void OscReceiver::Stop() {
  quit_ = true;
  // The thread is joined before the socket is closed, so Run never polls a closed descriptor;
  // Run's 50 ms poll timeout lets it notice quit_ when idle.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void OscReceiver::Run() {
  std::vector<uint8_t> buffer(65536);
  std::vector<LiveCommand> commands;
  std::string why;
  while (!quit_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) continue;
    ++received_;
    commands.clear();
    if (!DecodeOscPacket(buffer.data(), static_cast<size_t>(n), &commands, &why)) {
      // Example: failures 1 to 5 each log their reason, after that only failures 1000, 2000 and so
      // on log the running count.
      const uint64_t count = ++malformed_;
      // The first few reasons, then a count now and then: a flood must not
      // flood the log.
      if (count <= 5 || count % 1000 == 0) {
        // Warnings travel as Log commands through the queue, so the receiving thread writes no log
        // itself.
        LiveCommand log;
        log.kind = LiveCommand::Kind::Log;
        log.text = count <= 5 ? "WAR: OSC: dropped a packet: " + why + "\n"
                              : "WAR: OSC: " + std::to_string(count) + " malformed packets dropped so far\n";
        queue_->Push(std::move(log));
      }
      continue;
    }
    for (LiveCommand& c : commands) queue_->Push(std::move(c));
  }
}
