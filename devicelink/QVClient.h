// The link to one older controller over its binary protocol: outgoing packets are numbered, kept
// until the device acknowledges them and repeated once a second; the device's packets are
// acknowledged and delivered once, in order; an idle link is pinged and a silent one declared lost;
// a firmware image goes to the device in numbered chunks. A transmit and a receive worker do the
// link's timing; everything the main thread sees comes through a list a 10 ms timer empties.
// A subclass supplies the transport: TransmitBytes, CanReachDevice, and RecibeDatos for what
// arrives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devicelink/QvBuffer.h"
#include "devicelink/protocoloTarvex.h"
#include "foundation/IntfClasses.h"
#include "platform/Loop.h"

namespace devicelink {

enum TQVDeviceEvent : uint8_t { deNewDevice = 0, deRefresh = 1, deRemovedDevice = 2 };

class TQVClient;

using TDeviceNotifyEvent = std::function<void(TQVClient* Sender)>;
// AForced: the link was lost rather than closed.
using TDeviceDisconnectEvent = std::function<void(TQVClient* Sender, bool AForced)>;
// orden is valid only during the call.
using TTarvexPacketTxRx = std::function<void(TQVClient* Sender, pkt_postCabecera& orden, const TBytes& data)>;
using TUpdatedDeviceEvent = std::function<void(TQVClient* Sender, TQVDeviceEvent AEvent)>;
using TUpdatePacketSent =
    std::function<void(TQVClient* Sender, uint32_t num_bytes_enviados, uint32_t total_size)>;
using TBeforeDisconect = std::function<void(TQVClient* Sender, bool& CanDisconect)>;

// A locked list of datagrams, each a copy owned by the list. Capped lists refuse what does not fit.
class TQVTxRxThreadList {
public:
    explicit TQVTxRxThreadList(size_t ACapacity = std::numeric_limits<size_t>::max())
        : FCapacity(ACapacity) {}
    // False when the list is full and the datagram was dropped.
    bool Add(TBytes AItem);
    // The address is not kept.
    bool Add(const std::string& ADevAddr, const uint8_t* ABuffer, size_t ALength);
    void Delete(int AIndex);
    void Clear();
    TBytes getData(int AIndex) const; // empty past the end
    int Count() const;

    // The list's own lock, for several steps in one go; the worker waits on it too.
    std::unique_lock<std::mutex> LockList() const { return std::unique_lock(FLock); }
    // With the list locked.
    std::deque<TBytes>& Items() { return FItems; }
    bool Full() const { return FItems.size() >= FCapacity; }

private:
    mutable std::mutex FLock;
    std::deque<TBytes> FItems;
    size_t FCapacity;
};

// The four sequence counters of a link behind one lock.
class TQVClientThreadSafeInfo {
public:
    static constexpr uint32_t NoPacket = 0xFFFFFFFF;
    enum : int { ExpectedIn = 0, NextOut = 1, DeviceWaits = 2, Repeating = 3 };

    uint32_t GetByIndex(int AIndex) const;
    void SetByIndex(int AIndex, uint32_t AValue);
    void Restart();
    // The next outgoing number, taken and counted in one step (the main thread and the transmit
    // worker's Ping both take numbers).
    uint32_t TakeNextOut();
    // A device packet numbered ANumber: whether it is the one expected (then the next is expected);
    // AWaitNext gets the number to acknowledge with.
    bool AcceptIn(uint32_t ANumber, uint32_t& AWaitNext);
    // An acknowledgement saying the device waits for ANumber; taken only when it moves forward and
    // names nothing we have not sent.
    bool AcknowledgedUpTo(uint32_t ANumber);

private:
    mutable std::mutex FLock;
    uint32_t FCounters[4] = {0, 0, 0, NoPacket};
};

// A record of a legacy firmware image: Count meaningful bytes for Address, carried in DataSize
// bytes (Count rounded up to a multiple of 16) at DataOffset.
struct TLegacyImageRecord {
    uint32_t Address = 0;
    uint8_t Count = 0;
    size_t DataOffset = 0;
    size_t DataSize = 0;
};

// The records of an image (total T, little-endian, then records until their counts add up to T),
// or nothing when a record reaches past the end, the counts overshoot T or the file ends first.
std::optional<std::vector<TLegacyImageRecord>> ParseLegacyImage(const TBytes& AImage, uint32_t& ATotal);

inline constexpr const char* LegacyUpdateCancelQuestion = "Are you sure you want to cancel the update?";

class TQVClient : public foundation::TIaAObject {
public:
    static constexpr int MsgTimerInterval = 10;
    static constexpr int TxPollMs = 5;
    static constexpr int RepeatMs = 1000;
    static constexpr int MaxSendings = 10;
    static constexpr int IdleMs = 10000;
    static constexpr size_t RxQueueCapacity = 256;

    // Events, raised on the main thread.
    TDeviceNotifyEvent OnConnected;
    TDeviceNotifyEvent OnAfterConnect;
    TDeviceDisconnectEvent OnDisconnected;
    TUpdatedDeviceEvent OnDeviceNotify;
    TUpdatePacketSent OnUpdating;
    TBeforeDisconect OnBeforeDisconnect;
    TTarvexPacketTxRx OnPacketReceived;
    TTarvexPacketTxRx OnPacketSent;

    bool Connect();
    bool ConnectWithoutPostCommands();
    void Disconnect();
    virtual bool IsConnected();
    void EnviaDatos(TBytes ABytes);
    void enviaPkt(pkt_postCabecera& st, uint16_t orden);
    void enviaPkt(pkt_postCabecera& st, uint16_t orden, const TBytes& data);
    // Any thread.
    void RecibeDatos(const TBytes& ABuffer);
    void enviaPeticionLectura(uint8_t memoria, uint16_t tipoLectura, uint16_t numDatos, uint32_t dir);
    void enviaLecturaPaginas(uint32_t dirInicial);
    void ResetDevice();
    // True when the transfer did not complete.
    bool enviaUpdate(const std::string& fileName, uint32_t newVersion, uint32_t oldVersion);
    int TxQueueCount() const { return fTxQueue.Count(); }
    virtual void UpdateFromDiscover(const pkt_respuestaDiscover& ADiscover, const std::string& ALogicalAddr);
    int NotUpdated();
    // The link itself is up (device classes may answer IsConnected otherwise).
    bool Linked() const { return fConnected.load(); }

    foundation::TEndianNessType Endian() { return GetEndian(); }
    uint16_t vProt() const { return fVProt; }
    uint16_t vBoot() const { return fVBoot; }
    uint8_t vDisp() const { return fVDisp; }
    uint8_t vHardware() const { return fVHardware; }
    uint32_t vLatestVersion() { return getLatestVersion(); }
    double TimeStamp() const { return fTimeStamp; }
    void SetTimeStamp(double AValue);
    TQvBufferMananger& BufferList() { return fBufferList; }
    // Messages from the workers not yet handed to the main thread.
    int PendingMessages() const;

protected:
    TQVClient();
    ~TQVClient() override;
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

    virtual void DoConnected();
    virtual void DoAfterConnect();
    virtual void DoDisconnected(bool AForced);
    virtual void DoDeviceNotify(TQVDeviceEvent AEvent);
    virtual void DoUpdating(uint32_t ASent, uint32_t ATotal);
    virtual void DoBeforeDisconnect(bool& CanDisconect);
    virtual void DoPacketReceived(pkt_postCabecera& APacket, const TBytes& AData);
    virtual void DoPacketSent(pkt_postCabecera& APacket, const TBytes& AData);
    virtual uint32_t getLatestVersion() { return 1; }
    virtual foundation::TEndianNessType GetEndian() { return foundation::enBigEndian; }
    // One encoded datagram to the device; called on the transmit worker.
    virtual void TransmitBytes(const TBytes& ABytes) = 0;
    virtual bool CanReachDevice() = 0;

    // Subclasses that hold what TransmitBytes uses call this first in their destructor; the base
    // does it in BeforeDestruction already, so only objects freed some other way need it.
    void StopWorkers();
    bool enviaUpdateV4(const TBytes& AImage, uint32_t newVersion, uint16_t AVersion);
    // Whether the last enviaUpdate sent its opening packet: a transfer that never began left the
    // device as it was.
    bool UpdateBegan() const { return fUpdateBegan; }

    uint16_t fVProt = 0;
    uint16_t fVBoot = 0;
    uint8_t fVDisp = 0;
    uint8_t fVHardware = 0;
    double fTimeStamp = 0;
    std::atomic<bool> fConnected{false};
    std::atomic<bool> fUpdating{false};

private:
    enum TMsgKind : uint8_t { mkReceived = 0, mkAcknowledged = 1, mkLinkLost = 2 };
    struct TMsg {
        TMsgKind Kind;
        TBytes Data;
        uint32_t Link = 0; // the connection the message belongs to
    };
    struct TWorker {
        std::thread Thread;
        std::condition_variable Wake;
        bool Woken = false; // under the list's lock
        bool Terminated = false;
    };

    void SendPacket(pkt_postCabecera& st, uint16_t orden, uint16_t AVersion, const TBytes& data = {});
    void WakeWorker(TWorker& AWorker, TQVTxRxThreadList& AList);
    void TxLoop();
    void TransmitPass();
    void RxLoop();
    void IdleWait(TWorker& AWorker, std::unique_lock<std::mutex>& ALock,
                  const std::function<void()>& AOnSilence);
    void HandleDatagram(const TBytes& AData);
    void PostMessage(TMsgKind AKind, TBytes AData = {});
    void PostLinkLost();
    void OnMsgTimer();
    void CloseNormally();
    void CloseLost();
    // Runs the loop in place until the transmit queue is empty or the link is down or lost.
    void WaitTxDrained();
    bool LinkUp() const { return fConnected.load() && !fLinkLost.load(); }
    void RemovedDevice();
    // Reset sent, the queue drained, the link closed as lost, the device reported removed.
    void RestartDevice(uint16_t AVersion);

    TQVTxRxThreadList fRxQueue{RxQueueCapacity};
    TQVTxRxThreadList fTxQueue;
    mutable std::mutex fMsgLock;
    std::deque<TMsg> fMsgList;
    TQVClientThreadSafeInfo fThreadData;
    TQvBufferMananger fBufferList;
    platform::TTimer FMsgTimer{MsgTimerInterval};
    TWorker fThreadRx, fThreadTx;
    std::atomic<bool> fLinkLost{false}; // a worker declared the link lost; ends every wait on it
    std::atomic<uint32_t> fLink{0};
    // Transmit worker only.
    uint32_t fNumRetransmisiones = 0;
    int64_t fTimeOnPacketSent = 0;
    bool fWorkersStopped = false;
    bool fUpdateBegan = false;
};

} // namespace devicelink
