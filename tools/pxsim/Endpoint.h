// pxsim's one UDP socket: it receives on the address it listens on, hands each datagram to liblo
// for dispatch to the conversations, and sends every answer from the same socket, through the
// faults asked for. Answers held back by --delay wait in a bounded queue.
#pragma once

#include <lo/lo.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "tools/pxsim/Faults.h"
#include "tools/pxsim/Message.h"
#include "tools/pxsim/Sessions.h"

namespace pxsim {

struct TEndpointOptions {
    std::string Address = "127.0.0.1";
    uint16_t Port = 9000;
    TFaultOptions Faults{};
    std::FILE* Log = nullptr; // --verbose: every message in and out, one line each
    size_t MaxPending = 4096; // datagrams held back by --delay
};

class TEndpoint {
public:
    explicit TEndpoint(const TEndpointOptions& o);
    ~TEndpoint();
    TEndpoint(const TEndpoint&) = delete;
    TEndpoint& operator=(const TEndpoint&) = delete;

    // Binds the socket; raises std::runtime_error when the address is not IPv4 or the port is taken.
    // Without it the endpoint sends to OnSend only (the in-process tests and the fuzz target).
    void Open();
    int Fd() const { return FFd; }
    TPeer Local() const { return FLocal; }

    // Off the network and back, as a restarting controller: the socket is closed (held-back
    // datagrams with it) and opened again on the same address and port. Raises as Open does.
    void GoOffline();
    void GoOnline();
    bool Online() const { return FOnline; }
    // Quiet: nothing is sent. Deaf: whatever arrives is read and dropped.
    void SetQuiet(bool v);
    void SetDeaf(bool v) { FDeaf = v; }

    // The conversations register their handlers here; liblo calls them in the order added.
    void AddMethod(lo_method_handler handler, void* user);
    // Called around the messages of every bundle (nested ones too).
    void SetBundleHandlers(lo_bundle_start_handler start, lo_bundle_end_handler end, void* user);
    // One datagram as if it came from source; the source stays readable while it is dispatched.
    void Dispatch(const uint8_t* data, size_t size, const TPeer& source);
    const TPeer& Source() const { return FSource; }
    // Reads what the socket holds (a bounded number per call, so that timers are not starved).
    void ReceiveAll();

    void Send(const TPeer& to, const std::vector<TMsg>& msgs, double now);
    void SendDue(double now);
    double NextDeadline() const;
    size_t Pending() const { return FPending.size(); }

    // Runs before each datagram is dispatched.
    std::function<void()> OnDatagram;
    // Sees every datagram that leaves; with no socket open it is the only way out.
    std::function<void(const TPeer&, const uint8_t*, size_t)> OnSend;

private:
    struct TPendingDatagram {
        double Due;
        uint64_t Order; // keeps datagrams of the same instant in their order
        TPeer To;
        std::vector<uint8_t> Bytes;
        bool operator>(const TPendingDatagram& o) const {
            return Due != o.Due ? Due > o.Due : Order > o.Order;
        }
    };
    void Transmit(const TPeer& to, const uint8_t* data, size_t size);
    void LogLine(const char* what, const TPeer& peer, const TMsg& m);
    static int LogIn(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void* user);

    TEndpointOptions FOptions;
    TFaults FFaults;
    lo_server FDispatcher = nullptr;
    int FFd = -1;
    bool FOpened = false; // Open ran: going online again opens a socket
    bool FOnline = true;
    bool FQuiet = false;
    bool FDeaf = false;
    TPeer FLocal{};
    TPeer FSource{};
    uint64_t FOrder = 0;
    std::priority_queue<TPendingDatagram, std::vector<TPendingDatagram>, std::greater<>> FPending;
};

// A dotted IPv4 text in host byte order; false when it is not one.
bool ParseIPv4(const std::string& text, uint32_t& out);

} // namespace pxsim
