/*
 * Puts the legacy Discover on real UDP sockets: a wildcard listener that hands each Discover to
 * the controllers it would reach as a broadcast, and a probe that sends Discovers and prints what
 * comes back. Both bind through one helper that makes nonblocking, close-on-exec datagram sockets.
 * Open has to run before ReceiveAll. ReceiveAll reads at most 64 datagrams per call and returns as
 * soon as the socket is empty, so a busy socket cannot hold the caller's loop. The destructors
 * close whatever socket Open left.
 */
#include "tools/pxsim/LegacyNet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/pxsim/Endpoint.h"

namespace pxsim {

namespace {

// Address and Port come in host byte order and are converted here; Address 0 binds the wildcard.
// What only names the socket in the error text.
int BoundSocket(uint32_t Address, uint16_t Port, bool Reuse, const std::string& What) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("no socket for " + What);
    const int on = 1;
    // Reuse lets this socket share its port with sockets already bound to specific addresses on
    // it.
    if (Reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(Address);
    sa.sin_port = htons(Port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // errno is saved before close can overwrite it, so the message names the bind failure.
        const int e = errno;
        ::close(fd);
        throw std::runtime_error("cannot bind " + What + " to " + AddressText(Address) + ":" +
                                 std::to_string(Port) + ": " + strerror(e));
    }
    return fd;
}

} // namespace

TLegacyBroadcast::TLegacyBroadcast(uint16_t Port, std::vector<TLegacyLink*> Links)
    : FPort(Port), FLinks(std::move(Links)) {}

TLegacyBroadcast::~TLegacyBroadcast() {
    if (FFd >= 0) ::close(FFd);
}

void TLegacyBroadcast::Open() {
    // The wildcard address with SO_REUSEADDR, so it can share the port with the controllers' own
    // sockets.
    FFd = BoundSocket(0, FPort, true, "the broadcast socket");
    const int on = 1;
    ::setsockopt(FFd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

void TLegacyBroadcast::ReceiveAll() {
    for (int k = 0; k < 64; ++k) {
        uint8_t buf[2048];
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        // Room for the ancillary data, aligned so CMSG_FIRSTHDR can read headers straight from it.
        alignas(cmsghdr) char control[256];
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(FFd, &m, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Any other error skips just that attempt; the cap of 64 still ends the loop.
            continue;
        }
        // Without a pktinfo message, interface and destination stay 0 and TakesBroadcast decides
        // with those.
        unsigned interface = 0;
        uint32_t destination = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                interface = unsigned(info.ipi_ifindex);
                destination = ntohl(info.ipi_addr.s_addr);
            }
        const TLegacyBytes in(buf, buf + n);
        // Only a full-size Discover in either byte order goes on; every other datagram is dropped
        // here.
        if (!DiscoverOrder(in)) continue;
        // A unicast datagram for an address no controller holds reaches no controller either.
        for (TLegacyLink* l : FLinks)
            if (l->TakesBroadcast(destination, interface)) l->Discovered(in, from);
    }
}

TLegacyProbe::TLegacyProbe(TProbeOptions o, std::FILE* Out) : FOptions(std::move(o)), FOut(Out) {}

TLegacyProbe::~TLegacyProbe() {
    if (FFd >= 0) ::close(FFd);
}

void TLegacyProbe::Open() {
    // Both text addresses must parse before any socket is made.
    uint32_t from = 0, to = 0;
    if (!ParseIPv4(FOptions.From, from) || !ParseIPv4(FOptions.To, to))
        throw std::runtime_error("bad discover address " + FOptions.From + " or " + FOptions.To);
    // No reuse here; a FromPort of 0 lets the system pick a port, which getsockname reads back for
    // the log line.
    FFd = BoundSocket(from, FOptions.FromPort, false, "the discover probe");
    const int on = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&sa), &len);
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = htonl(to);
    dest.sin_port = htons(FOptions.ToPort);
    // One Discover per listed order: Orders {true, false} sends a big-endian request, then a
    // little-endian one, each logged with the real source port.
    for (bool big : FOptions.Orders) {
        const TLegacyBytes d = DiscoverRequest(big);
        if (::sendto(FFd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
            throw std::runtime_error("cannot send a Discover to " + FOptions.To + ": " + strerror(errno));
        std::fprintf(FOut, "legacy discover sent from %s:%u to %s:%u %s\n", FOptions.From.c_str(),
                     unsigned(ntohs(sa.sin_port)), FOptions.To.c_str(), unsigned(FOptions.ToPort),
                     big ? "be" : "le");
    }
}

std::string TLegacyProbe::Describe(const TDiscoverReply& d, const TLegacyBytes& Bytes) {
    std::string hex;
    for (uint8_t b : Bytes) {
        char h[4];
        // Two uppercase digits a byte, so bytes 0x00 0x03 give "0003"; h holds two digits and the
        // terminator.
        std::snprintf(h, sizeof h, "%02X", b);
        hex += h;
    }
    auto n = [](uint32_t v) { return std::to_string(v); };
    // Tab-separated key=value fields keep each reply on one line that tools can split.
    return std::string("order=") + (d.BigEndian ? "be" : "le") + "\tip=" + AddressText(d.Ip) +
           "\tmask=" + AddressText(d.Mask) + "\tmac=" + MacText(d.Mac) + "\ttype=" + n(d.Type) +
           "\tvprot=" + n(d.VProt) + "\tvboot=" + n(d.VBoot) + "\tvhw=" + n(d.VHardware) +
           "\tvdisp=" + n(d.VDisp) + "\tmeminv=" + n(d.MemInv) + "\tfirst=" + n(d.First) +
           "\tbusy=" + n(d.Busy) + "\tnumconfig=" + n(d.NumConfig) + "\tflags=" + n(d.PassFlags) +
           "\tgroup=" + d.Group + "\tname=" + d.Name + "\tbytes=" + hex;
}

void TLegacyProbe::ReceiveAll() {
    for (int k = 0; k < 64; ++k) {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(FFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            continue;
        }
        const TLegacyBytes in(buf, buf + n);
        const auto d = ReadReplyDiscover(in);
        const std::string source =
            AddressText(ntohl(from.sin_addr.s_addr)) + ":" + std::to_string(ntohs(from.sin_port));
        // A datagram that is not a full-size Reply Discover is still reported, by sender and size.
        if (!d) {
            std::fprintf(FOut, "legacy other from %s %zd bytes\n", source.c_str(), n);
            continue;
        }
        std::fprintf(FOut, "legacy reply %s\t%s\n", source.c_str(), Describe(*d, in).c_str());
    }
}

} // namespace pxsim
