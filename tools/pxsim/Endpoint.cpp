#include "tools/pxsim/Endpoint.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/pxsim/Wire.h"

namespace pxsim {

bool ParseIPv4(const std::string& text, uint32_t& out) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

namespace {

void QuietLiblo(int, const char*, const char*) {}

} // namespace

TEndpoint::TEndpoint(const TEndpointOptions& o) : FOptions(o), FFaults(o.Faults) {
    // liblo dispatches only through a server, and every UDP server binds a socket on all
    // interfaces. A local socket in a private folder, removed at once, gives a server that no
    // datagram can reach; ours stays the only socket on the network.
    char dir[] = "/tmp/pxsim-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error(std::string("cannot create a folder in /tmp: ") + strerror(errno));
    const std::string path = std::string(dir) + "/dispatch";
    FDispatcher = lo_server_new_with_proto(path.c_str(), LO_UNIX, QuietLiblo);
    ::unlink(path.c_str());
    ::rmdir(dir);
    if (!FDispatcher) throw std::runtime_error("liblo cannot create a dispatcher");
    // Bundles run at once whatever their time tag, as on the controller; liblo's queue of later
    // bundles would otherwise grow with every datagram that asks for a far time.
    lo_server_enable_queue(FDispatcher, 0, 0);
    if (FOptions.Log) lo_server_add_method(FDispatcher, nullptr, nullptr, &TEndpoint::LogIn, this);
}

TEndpoint::~TEndpoint() {
    if (FDispatcher) lo_server_free(FDispatcher);
    if (FFd >= 0) ::close(FFd);
}

void TEndpoint::Open() {
    uint32_t address;
    if (!ParseIPv4(FOptions.Address, address))
        throw std::runtime_error("not an IPv4 address: " + FOptions.Address);
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) throw std::runtime_error(std::string("socket: ") + strerror(errno));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(FOptions.Port);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw std::runtime_error("cannot listen on " + FOptions.Address + ":" +
                                 std::to_string(FOptions.Port) + ": " + strerror(errno));
    socklen_t len = sizeof sa;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len);
    FLocal = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
    // Port 0 chose a port: a restart comes back on the same one.
    FOptions.Port = FLocal.Port;
    FOpened = true;
}

void TEndpoint::GoOffline() {
    FOnline = false;
    FPending = {};
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

void TEndpoint::GoOnline() {
    if (FOnline) return;
    if (FOpened) {
        // The address may be taken meanwhile; the caller tries again later.
        try {
            Open();
        } catch (...) {
            if (FFd >= 0) ::close(FFd);
            FFd = -1;
            throw;
        }
    }
    FOnline = true;
}

void TEndpoint::SetQuiet(bool v) {
    FQuiet = v;
    if (v) FPending = {};
}

void TEndpoint::SetBundleHandlers(lo_bundle_start_handler start, lo_bundle_end_handler end, void* user) {
    lo_server_add_bundle_handlers(FDispatcher, start, end, user);
}

void TEndpoint::AddMethod(lo_method_handler handler, void* user) {
    lo_server_add_method(FDispatcher, nullptr, nullptr, handler, user);
}

void TEndpoint::Dispatch(const uint8_t* data, size_t size, const TPeer& source) {
    if (size == 0 || !FOnline || FDeaf) return; // no path, or no one listening
    FSource = source;
    // liblo reads the datagram in place and fixes its byte order there, so it gets a copy.
    std::vector<uint8_t> copy(data, data + size);
    if (OnDatagram) OnDatagram();
    lo_server_dispatch_data(FDispatcher, copy.data(), copy.size());
}

void TEndpoint::ReceiveAll() {
    static thread_local std::vector<uint8_t> buffer(65536);
    for (int k = 0; k < 64 && FFd >= 0; ++k) { // a restart may close the socket meanwhile
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FFd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            continue; // an error report of an earlier send: nothing to read for it
        }
        if (n == 0 || from.sin_family != AF_INET) continue;
        Dispatch(buffer.data(), size_t(n), {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
    }
}

void TEndpoint::Transmit(const TPeer& to, const uint8_t* data, size_t size) {
    if (OnSend) OnSend(to, data, size);
    if (FFd < 0) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.Address);
    sa.sin_port = htons(to.Port);
    // A full socket buffer or an unreachable listener loses the datagram, as UDP would.
    ::sendto(FFd, data, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

void TEndpoint::Send(const TPeer& to, const std::vector<TMsg>& msgs, double now) {
    if (msgs.empty() || to.Port == 0 || !FOnline || FQuiet) return;
    for (const auto& d : Encode(msgs)) {
        const auto plan = FFaults.Decide();
        bool queued = true;
        for (int c = 0; c < plan.Copies; ++c) {
            if (plan.DelayMs > 0) {
                if (FPending.size() >= FOptions.MaxPending) {
                    queued = false;
                    break;
                }
                FPending.push({now + plan.DelayMs, FOrder++, to, d.Bytes});
            } else {
                Transmit(to, d.Bytes.data(), d.Bytes.size());
            }
        }
        if (FOptions.Log) {
            const char* what = plan.Copies == 0   ? "drop"
                               : !queued          ? "drop (queue full)"
                               : plan.DelayMs > 0 ? (plan.Copies > 1 ? "held x2" : "held")
                               : plan.Copies > 1  ? "out x2"
                                                  : "out";
            for (size_t k = d.First; k < d.First + d.Count; ++k)
                LogLine(what, to, msgs[k]);
        }
    }
}

void TEndpoint::SendDue(double now) {
    while (!FPending.empty() && FPending.top().Due <= now && FOnline && !FQuiet) {
        const auto& p = FPending.top();
        Transmit(p.To, p.Bytes.data(), p.Bytes.size());
        FPending.pop();
    }
}

double TEndpoint::NextDeadline() const {
    return FPending.empty() ? std::numeric_limits<double>::infinity() : FPending.top().Due;
}

void TEndpoint::LogLine(const char* what, const TPeer& peer, const TMsg& m) {
    std::fprintf(FOptions.Log, "%s %s %s\n", what, ToText(peer).c_str(), Describe(m).c_str());
    std::fflush(FOptions.Log);
}

int TEndpoint::LogIn(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* user) {
    auto* self = static_cast<TEndpoint*>(user);
    TMsg m{path};
    const TArgs args{types, argv, argc};
    for (int i = 0; i < argc; ++i) {
        double v;
        const uint8_t* data;
        size_t size;
        if (types[i] == 'i' && args.Number(i, v))
            m.Args.push_back(Int(int32_t(v)));
        else if (args.Number(i, v))
            m.Args.push_back(Float(float(v)));
        else if (args.Blob(i, data, size))
            m.Args.push_back(Blob(std::vector<uint8_t>(data, data + size)));
        else if (std::string text; args.String(i, text))
            m.Args.push_back(Str(text));
        else
            m.Args.push_back({types[i]});
    }
    self->LogLine("in", self->FSource, m);
    return 1; // not handled: the conversations come next
}

} // namespace pxsim
