/*
 * Carries packets between this process and one device over a numbered, acknowledged protocol,
 * using a receive worker and a transmit worker that each sleep on their queue's lock and a
 * WorkerClock wake. SendPacket numbers each packet and queues it. The transmit worker sends the
 * head of the queue and resends it until the device's acknowledgement, handled by the receive
 * worker through the shared counters, lets it drop. Neither worker calls handlers: both post
 * messages, which OnMsgTimer delivers on the main thread, tagged with the link generation they
 * belong to. A firmware update parses the whole image first, sends it record by record with each
 * record drained before the next, and then restarts the device.
 */
#include "devicelink/QVClient.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "foundation/ByteHelpers.h"
#include "platform/WorkerClock.h"
#include "uiseams/Dialogs.h"
#include "uiseams/Intf.Progress.h"

namespace devicelink {

namespace {

constexpr uint16_t cmdPing = 6, cmdSetConfig = 10, cmdReset = 11, cmdUpdate = 14, cmdRead = 16,
                   cmdTellPages = 21, cmdConnect = 23, cmdDisconnect = 24, cmdAck = 25, cmdReplyDiscover = 3;
// NotUpdated reports 0 only for a device at protocol 9, the version enviaPkt sends with.
constexpr uint16_t ClientVersion = 9;
// Header offsets read below: mark at 0, command at 4, size at 6 and 7, packet number at 8 to 11,
// all big-endian.
constexpr size_t HeaderSize = 16;

// No bounds check: the caller must have made sure the buffer holds At+2 bytes (At+4 for Big32).
uint16_t Big16(const TBytes& B, size_t At) {
    return uint16_t(B[At] << 8 | B[At + 1]);
}
uint32_t Big32(const TBytes& B, size_t At) {
    return uint32_t(B[At]) << 24 | uint32_t(B[At + 1]) << 16 | uint32_t(B[At + 2]) << 8 | uint32_t(B[At + 3]);
}

} // namespace

// ---- TQVTxRxThreadList

bool TQVTxRxThreadList::Add(TBytes AItem) {
    std::lock_guard g(FLock);
    // A full list refuses the item and returns false; RecibeDatos relies on this.
    if (Full()) return false;
    FItems.push_back(std::move(AItem));
    return true;
}

bool TQVTxRxThreadList::Add(const std::string&, const uint8_t* ABuffer, size_t ALength) {
    return Add(TBytes(ABuffer, ABuffer + ALength));
}

void TQVTxRxThreadList::Delete(int AIndex) {
    std::lock_guard g(FLock);
    // An index out of range is ignored.
    if (AIndex >= 0 && size_t(AIndex) < FItems.size()) FItems.erase(FItems.begin() + AIndex);
}

void TQVTxRxThreadList::Clear() {
    std::lock_guard g(FLock);
    FItems.clear();
}

TBytes TQVTxRxThreadList::getData(int AIndex) const {
    std::lock_guard g(FLock);
    // A copy is returned, so the caller keeps it after the lock is released; an index out of range
    // gives an empty buffer.
    return AIndex >= 0 && size_t(AIndex) < FItems.size() ? FItems[size_t(AIndex)] : TBytes{};
}

int TQVTxRxThreadList::Count() const {
    std::lock_guard g(FLock);
    return int(FItems.size());
}

// ---- TQVClientThreadSafeInfo

uint32_t TQVClientThreadSafeInfo::GetByIndex(int AIndex) const {
    std::lock_guard g(FLock);
    // AIndex is not range-checked here and must be one of the counter indices.
    return FCounters[AIndex];
}

void TQVClientThreadSafeInfo::SetByIndex(int AIndex, uint32_t AValue) {
    std::lock_guard g(FLock);
    FCounters[AIndex] = AValue;
}

void TQVClientThreadSafeInfo::Restart() {
    std::lock_guard g(FLock);
    // Called on construction and by each Connect, so packet numbering starts afresh for each link.
    FCounters[0] = FCounters[1] = FCounters[2] = 0;
    FCounters[3] = NoPacket;
}

uint32_t TQVClientThreadSafeInfo::TakeNextOut() {
    std::lock_guard g(FLock);
    // Returns the current number and then advances it; after 0xFFFFFFFF it wraps to 0.
    return FCounters[NextOut]++;
}

bool TQVClientThreadSafeInfo::AcceptIn(uint32_t ANumber, uint32_t& AWaitNext) {
    std::lock_guard g(FLock);
    // Only the exact awaited number advances the counter, so a duplicate or out-of-order packet
    // leaves it unchanged; AWaitNext still reports what is awaited.
    const bool expected = ANumber == FCounters[ExpectedIn];
    if (expected) ++FCounters[ExpectedIn];
    AWaitNext = FCounters[ExpectedIn];
    return expected;
}

bool TQVClientThreadSafeInfo::AcknowledgedUpTo(uint32_t ANumber) {
    std::lock_guard g(FLock);
    // Distances from what the device waited for, so that the numbers may wrap.
    const uint32_t ahead = ANumber - FCounters[DeviceWaits];
    const uint32_t sent = FCounters[NextOut] - FCounters[DeviceWaits];
    // Example: DeviceWaits 100 and NextOut 105; an ack of 103 gives ahead 3 ≤ sent 5 and is taken,
    // while 100 (ahead 0) and 110 (ahead 10) are refused. Across a wrap, DeviceWaits 0xFFFFFFFE
    // and NextOut 2 accept 1, since ahead is 3 and sent is 4.
    if (ahead == 0 || ahead > sent) return false;
    FCounters[DeviceWaits] = ANumber;
    return true;
}

// ---- Firmware images

std::optional<std::vector<TLegacyImageRecord>> ParseLegacyImage(const TBytes& AImage, uint32_t& ATotal) {
    ATotal = 0;
    // ATotal stays 0 only for an image shorter than its 4-byte total; later failures leave the
    // parsed total set.
    if (AImage.size() < 4) return std::nullopt;
    // The total is little-endian, while record addresses are big-endian.
    ATotal = uint32_t(AImage[0]) | uint32_t(AImage[1]) << 8 | uint32_t(AImage[2]) << 16 |
             uint32_t(AImage[3]) << 24;
    std::vector<TLegacyImageRecord> records;
    uint64_t counted = 0;
    size_t pos = 4;
    // Parsing stops once the counts reach the total exactly, and any bytes after that are ignored;
    // a record of count 0 still moves pos by 5, so the loop always ends.
    while (counted < ATotal) {
        // pos never exceeds the size, because it starts at 4 after the size check and later moves
        // only past data already checked to fit, so this subtraction cannot wrap.
        if (AImage.size() - pos < 5) return std::nullopt;
        TLegacyImageRecord r;
        r.Address = Big32(AImage, pos);
        r.Count = AImage[pos + 4];
        r.DataOffset = pos + 5;
        // Data is padded to a multiple of 16: a count of 20 takes 32 bytes, 16 takes 16, 0 takes
        // 0.
        r.DataSize = (size_t(r.Count) + 15) & ~size_t(15);
        if (AImage.size() - r.DataOffset < r.DataSize || counted + r.Count > ATotal) return std::nullopt;
        counted += r.Count;
        pos = r.DataOffset + r.DataSize;
        records.push_back(r);
    }
    return records;
}

// ---- TQVClient

TQVClient::TQVClient() {
    fBufferList.CreateBuffer("BURST");
    fBufferList.CreateBuffer("CONT");
    // Runs while the link is up, and until what the workers handed over is taken: the workers
    // hand nothing over on a closed link, so an idle device arms no timer.
    FMsgTimer.OnTimer = [this] { OnMsgTimer(); };
    // The workers touch only the client's own state until a subclass has been built and connected.
    fThreadRx.Thread = std::thread([this] { RxLoop(); });
    // The workers start at once and run until StopWorkers joins them.
    fThreadTx.Thread = std::thread([this] { TxLoop(); });
}

TQVClient::~TQVClient() {
    // This does nothing if BeforeDestruction already stopped the workers.
    StopWorkers();
}

void TQVClient::AfterConstructionSafe() {
    TIaAObject::AfterConstructionSafe();
    fThreadData.Restart();
}

void TQVClient::BeforeDestruction() {
    TIaAObject::BeforeDestruction();
    if (fConnected) Disconnect();
    DoDeviceNotify(deRemovedDevice);
    if (fConnected) {
        // A handler refused: the link goes down without it.
        fConnected = false;
        fTxQueue.Clear();
    }
    // With the link down, the message timer is switched off here.
    FMsgTimer.SetEnabled(false);
    // The subclass's TransmitBytes must not run once its members are gone.
    StopWorkers();
}

void TQVClient::StopWorkers() {
    if (fWorkersStopped) return;
    fWorkersStopped = true;
    for (auto [w, list] : {std::pair{&fThreadRx, &fRxQueue}, std::pair{&fThreadTx, &fTxQueue}}) {
        {
            auto lock = list->LockList();
            // Terminated is set under the same lock the worker holds while it checks its wake
            // condition, so the wake cannot fall between that check and the wait.
            w->Terminated = true;
        }
        platform::WorkerClock().Notify(w->Wake);
    }
    // The workers are joined before the queues are cleared, so no worker touches them afterwards.
    fThreadRx.Thread.join();
    fThreadTx.Thread.join();
    fRxQueue.Clear();
    fTxQueue.Clear();
}

void TQVClient::WakeWorker(TWorker& AWorker, TQVTxRxThreadList& AList) {
    {
        auto lock = AList.LockList();
        // Woken is set under the list's lock for the same reason as Terminated in StopWorkers.
        AWorker.Woken = true;
    }
    platform::WorkerClock().Notify(AWorker.Wake);
}

// ---- Events

void TQVClient::DoConnected() {
    if (OnConnected) OnConnected(this);
}
void TQVClient::DoAfterConnect() {
    if (OnAfterConnect) OnAfterConnect(this);
}
void TQVClient::DoDisconnected(bool AForced) {
    if (OnDisconnected) OnDisconnected(this, AForced);
}
void TQVClient::DoDeviceNotify(TQVDeviceEvent AEvent) {
    if (OnDeviceNotify) OnDeviceNotify(this, AEvent);
}
void TQVClient::DoUpdating(uint32_t ASent, uint32_t ATotal) {
    if (OnUpdating) OnUpdating(this, ASent, ATotal);
}
void TQVClient::DoBeforeDisconnect(bool& CanDisconect) {
    if (OnBeforeDisconnect) OnBeforeDisconnect(this, CanDisconect);
}
void TQVClient::DoPacketReceived(pkt_postCabecera& APacket, const TBytes& AData) {
    if (OnPacketReceived) OnPacketReceived(this, APacket, AData);
}
void TQVClient::DoPacketSent(pkt_postCabecera& APacket, const TBytes& AData) {
    if (OnPacketSent) OnPacketSent(this, APacket, AData);
}

// ---- Sending

bool TQVClient::IsConnected() {
    return fConnected;
}

void TQVClient::EnviaDatos(TBytes ABytes) {
    // The bytes are queued as they are, with no number, so their header must already carry one.
    fTxQueue.Add(std::move(ABytes));
    WakeWorker(fThreadTx, fTxQueue);
}

void TQVClient::SendPacket(pkt_postCabecera& st, uint16_t orden, uint16_t AVersion, const TBytes& data) {
    // With no link the packet is dropped without notice, and no number is used up.
    if (!fConnected) return;
    st.prot = ProtocolMark;
    st.vProt = AVersion;
    st.orden = orden;
    st.options = 0;
    TBytes bytes;
    auto encode = [&] {
        st.SaveToStream(bytes, GetEndian());
        // Up to version 8 the header tells how many bytes follow it.
        st.cabeceraSize =
            AVersion > 8 ? uint16_t(HeaderSize) : uint16_t(bytes.size() - HeaderSize + data.size());
        // The size field is patched after serialization because it depends on the serialized
        // length: a 20-byte struct with 32 data bytes gets 36 at version 8, and 16 at version 9.
        bytes[6] = uint8_t(st.cabeceraSize >> 8);
        bytes[7] = uint8_t(st.cabeceraSize);
        bytes.insert(bytes.end(), data.begin(), data.end());
    };
    {
        auto lock = fTxQueue.LockList();
        auto& items = fTxQueue.Items();
        if (orden == cmdAck) {
            // An acknowledgement carries the next number the client waits for and uses up no
            // outgoing number.
            st.numPacket = fThreadData.GetByIndex(TQVClientThreadSafeInfo::ExpectedIn);
            encode();
            // Acknowledgements are cumulative: the newest one replaces any still queued.
            auto queued = std::find_if(items.begin(), items.end(),
                                       [](const TBytes& b) { return Big16(b, 4) == cmdAck; });
            if (queued != items.end())
                *queued = std::move(bytes);
            else
                items.push_back(std::move(bytes));
        } else {
            // Numbered and queued in one step, so the queue stays in number order whoever sends.
            st.numPacket = fThreadData.TakeNextOut();
            encode();
            items.push_back(std::move(bytes));
        }
        // The transmit worker is woken in the same locked step, so it sees the new item.
        fThreadTx.Woken = true;
    }
    platform::WorkerClock().Notify(fThreadTx.Wake);
}

void TQVClient::enviaPkt(pkt_postCabecera& st, uint16_t orden) {
    enviaPkt(st, orden, {});
}

void TQVClient::enviaPkt(pkt_postCabecera& st, uint16_t orden, const TBytes& data) {
    // While the device is not up to date, only packets whose caller set options bit 2 go out;
    // SendPacket then clears options to 0.
    if (NotUpdated() != 0 && (st.options & 2) == 0) return;
    SendPacket(st, orden, ClientVersion, data);
}

void TQVClient::enviaPeticionLectura(uint8_t memoria, uint16_t tipoLectura, uint16_t numDatos, uint32_t dir) {
    pkt_peticionLectura p;
    p.memoria = memoria;
    p.tipoLectura = tipoLectura;
    p.numDatos = numDatos;
    p.dir = dir;
    enviaPkt(p, cmdRead);
}

void TQVClient::enviaLecturaPaginas(uint32_t dirInicial) {
    pkt_enviaPagina p;
    p.dirInicial = dirInicial;
    enviaPkt(p, cmdTellPages);
}

void TQVClient::SetTimeStamp(double AValue) {
    fTimeStamp = AValue;
    pkt_cambiaConfig p;
    p.numConfig = 0;
    p.whatToDo = 4;
    // The timestamp is sent as two 32-bit words.
    foundation::DoubleWordToLongWord(AValue, p.newTimeStampHW, p.newTimeStampLW);
    enviaPkt(p, cmdSetConfig);
}

// ---- Transmit worker

void TQVClient::TxLoop() {
    auto& clock = platform::WorkerClock();
    // The worker holds the queue lock except while TransmitPass runs, which takes the lock itself.
    auto lock = fTxQueue.LockList();
    auto woken = [this] { return fThreadTx.Terminated || fThreadTx.Woken; };
    while (!fThreadTx.Terminated) {
        fThreadTx.Woken = false;
        // After a loss the queue is left alone and the worker idles until it is woken or stopped.
        if (!fTxQueue.Items().empty() && !fLinkLost) {
            lock.unlock();
            TransmitPass();
            lock.lock();
            // Paces the wait for an acknowledgement; the acknowledgement itself cuts it short.
            if (!fTxQueue.Items().empty())
                clock.WaitUntil(lock, fThreadTx.Wake, clock.Now() + TxPollMs, woken);
            continue;
        }
        if (fThreadTx.Terminated) break;
        // When the ping is queued it sets Woken, so the second silence wait returns at once, and
        // an unanswered ping is then lost through the resend limit.
        IdleWait(fThreadTx, lock, [this] {
            pkt_postCabecera ping;
            SendPacket(ping, cmdPing, ClientVersion);
        });
    }
}

void TQVClient::TransmitPass() {
    TBytes send;
    try {
        {
            auto lock = fTxQueue.LockList();
            auto& items = fTxQueue.Items();
            auto ack = std::find_if(items.begin(), items.end(),
                                    [](const TBytes& b) { return Big16(b, 4) == cmdAck; });
            // Acknowledgements go ahead of numbered packets and are sent once, with no resend.
            if (ack != items.end()) {
                send = std::move(*ack);
                items.erase(ack);
            } else {
                const uint32_t waits = fThreadData.GetByIndex(TQVClientThreadSafeInfo::DeviceWaits);
                // Numbers below what the device waits for, counted from the last one it took.
                const uint32_t next = fThreadData.GetByIndex(TQVClientThreadSafeInfo::NextOut);
                // Example: next 105 and waits 103; a head numbered 101 gives 4 > 2 and is dropped
                // as acknowledged, while one numbered 103 gives 2 > 2 and stays.
                while (!items.empty() && next - Big32(items.front(), 8) > next - waits) {
                    // Posted so that the main thread can raise DoPacketSent and, for the connect
                    // packet, DoAfterConnect.
                    PostMessage(mkAcknowledged, std::move(items.front()));
                    items.pop_front();
                }
                if (items.empty()) {
                    // Whoever waits in place for the queue to drain need not wait for the next tick.
                    platform::Post([] {});
                    return;
                }
                const TBytes& head = items.front();
                const uint16_t orden = Big16(head, 4);
                if (orden == cmdDisconnect || orden == cmdReset) {
                    send = head;
                    // A disconnect or reset is sent once and everything else queued is dropped, so
                    // draining ends without waiting for an acknowledgement.
                    items.clear();
                    platform::Post([] {});
                } else {
                    const uint32_t number = Big32(head, 8);
                    const int64_t now = platform::WorkerClock().Now();
                    if (number == fThreadData.GetByIndex(TQVClientThreadSafeInfo::Repeating)) {
                        // A repeat of the same head goes out only after RepeatMs; the first
                        // sending sets the count to 0 and each repeat adds one.
                        if (now - fTimeOnPacketSent < RepeatMs) return;
                        fTimeOnPacketSent = now;
                        // The tenth sending was the last: a second later the link is lost.
                        if (++fNumRetransmisiones >= MaxSendings) {
                            fLinkLost = true;
                            PostMessage(mkLinkLost);
                            return;
                        }
                    } else {
                        fNumRetransmisiones = 0;
                        fThreadData.SetByIndex(TQVClientThreadSafeInfo::Repeating, number);
                        fTimeOnPacketSent = now;
                    }
                    send = head;
                }
            }
        }
        // Sent outside the lock; any exception counts as a lost link.
        TransmitBytes(send);
    } catch (...) {
        PostLinkLost();
    }
}

// ---- Receive worker

void TQVClient::RecibeDatos(const TBytes& ABuffer) {
    // Full: dropped unacknowledged, the device sends it again.
    if (fRxQueue.Add(ABuffer)) WakeWorker(fThreadRx, fRxQueue);
}

void TQVClient::RxLoop() {
    auto lock = fRxQueue.LockList();
    while (!fThreadRx.Terminated) {
        fThreadRx.Woken = false;
        auto& items = fRxQueue.Items();
        if (!items.empty()) {
            TBytes datagram = std::move(items.front());
            items.pop_front();
            lock.unlock();
            // One datagram per pass, handled without the lock so that RecibeDatos can keep
            // queueing.
            HandleDatagram(datagram);
            lock.lock();
        }
        if (fThreadRx.Terminated) break;
        if (!items.empty()) continue;
        // The receive worker has no silence action, so two IdleMs silences in a row lose the link.
        IdleWait(fThreadRx, lock, nullptr);
    }
}

// The wait of a worker with nothing to do: without limit while the link is down; on a live link a
// first silence of IdleMs runs AOnSilence, a second one loses the link.
void TQVClient::IdleWait(TWorker& AWorker, std::unique_lock<std::mutex>& ALock,
                         const std::function<void()>& AOnSilence) {
    auto& clock = platform::WorkerClock();
    auto woken = [&AWorker] { return AWorker.Terminated || AWorker.Woken; };
    if (!LinkUp()) {
        clock.WaitUntil(ALock, AWorker.Wake, std::nullopt, woken);
        return;
    }
    if (clock.WaitUntil(ALock, AWorker.Wake, clock.Now() + IdleMs, woken)) return;
    ALock.unlock();
    if (AOnSilence) AOnSilence();
    ALock.lock();
    if (!clock.WaitUntil(ALock, AWorker.Wake, clock.Now() + IdleMs, woken)) {
        ALock.unlock();
        PostLinkLost();
        ALock.lock();
    }
}

void TQVClient::HandleDatagram(const TBytes& AData) {
    try {
        // Short datagrams, a wrong mark, discovery replies and datagrams on a down link are all
        // dropped without an acknowledgement.
        if (AData.size() < HeaderSize) return;
        // Big-endian only: a little-endian packet's mark reads as 0x4245.
        if (Big16(AData, 0) != ProtocolMark) return;
        const uint16_t orden = Big16(AData, 4);
        if (orden == cmdReplyDiscover || !LinkUp()) return;
        if (!PacketFromBytes(AData)) return;
        const uint32_t number = Big32(AData, 8);
        if (orden == cmdAck) {
            // The transmit worker may drop the acknowledged packets now rather than at its next poll.
            if (fThreadData.AcknowledgedUpTo(number)) WakeWorker(fThreadTx, fTxQueue);
            return;
        }
        uint32_t waitNext = 0;
        const bool inOrder = fThreadData.AcceptIn(number, waitNext);
        pkt_ack ack;
        // Every numbered packet is acknowledged, whether in order or not, so a duplicate still
        // tells the device what is awaited; only an in-order one is delivered.
        SendPacket(ack, cmdAck, ClientVersion);
        if (inOrder) PostMessage(mkReceived, AData);
    } catch (...) {
    }
}

// ---- Main thread

void TQVClient::PostMessage(TMsgKind AKind, TBytes AData) {
    std::lock_guard g(fMsgLock);
    // Each message is tagged with the current link generation, so that a loss posted for an
    // earlier link is ignored.
    fMsgList.push_back({AKind, std::move(AData), fLink.load()});
}

void TQVClient::PostLinkLost() {
    // Setting fLinkLost stops the transmit worker from sending before the main thread has closed
    // the link.
    fLinkLost = true;
    PostMessage(mkLinkLost);
}

int TQVClient::PendingMessages() const {
    std::lock_guard g(fMsgLock);
    return int(fMsgList.size());
}

void TQVClient::OnMsgTimer() {
    TMsg msg;
    {
        std::lock_guard g(fMsgLock);
        if (fMsgList.empty()) {
            // The timer stays on while connected, or while any messages remain.
            if (!fConnected) FMsgTimer.SetEnabled(false);
            return;
        }
        msg = std::move(fMsgList.front());
        fMsgList.pop_front();
    }
    if (msg.Kind == mkLinkLost) {
        // The link's own state: a subclass may answer IsConnected for a device without a link.
        if (fConnected && msg.Link == fLink) CloseLost();
        return;
    }
    auto packet = PacketFromBytes(msg.Data);
    if (!packet) return;
    if (msg.Kind == mkAcknowledged) {
        if (packet->orden == cmdConnect) DoAfterConnect();
        DoPacketSent(*packet, packet->AdditionalData);
    } else {
        DoPacketReceived(*packet, packet->AdditionalData);
    }
}

bool TQVClient::Connect() {
    if (fConnected) return true;
    // The counters restart even when the device cannot be reached.
    fThreadData.Restart();
    if (!CanReachDevice()) return false;
    // A new link generation, so messages left over from the previous link are told apart.
    ++fLink;
    fLinkLost = false;
    fConnected = true;
    if (!FMsgTimer.GetEnabled()) FMsgTimer.SetEnabled(true);
    pkt_connect p;
    p.opts = 0;
    SendPacket(p, cmdConnect, fVProt);
    // The receive worker starts counting the device's silence from now.
    WakeWorker(fThreadRx, fRxQueue);
    DoConnected();
    return true;
}

bool TQVClient::ConnectWithoutPostCommands() {
    return Connect();
}

void TQVClient::Disconnect() {
    if (!fConnected) return;
    bool can = true;
    DoBeforeDisconnect(can);
    if (can) CloseNormally();
}

void TQVClient::WaitTxDrained() {
    // Pumps main-thread messages, so OnMsgTimer can still close a lost link while this waits; the
    // wait ends when the queue is empty or the link is down.
    while (TxQueueCount() != 0 && LinkUp())
        platform::HandleMessage();
}

void TQVClient::CloseNormally() {
    pkt_postCabecera p;
    SendPacket(p, cmdDisconnect, fVProt);
    WaitTxDrained();
    if (!fConnected) return; // the loss was handled while we waited
    if (fLinkLost) {
        CloseLost();
        return;
    }
    fConnected = false;
    fTxQueue.Clear();
    DoDisconnected(false);
}

void TQVClient::CloseLost() {
    // A second call does nothing, so a loss and a normal close do not both notify.
    if (!fConnected) return;
    fConnected = false;
    fTxQueue.Clear();
    DoDisconnected(true);
}

void TQVClient::RemovedDevice() {
    // A handler may drop the last reference to us.
    foundation::IPtr<foundation::IInterface> keep(Identity());
    DoDeviceNotify(deRemovedDevice);
}

void TQVClient::ResetDevice() {
    RestartDevice(ClientVersion);
}

void TQVClient::RestartDevice(uint16_t AVersion) {
    foundation::IPtr<foundation::IInterface> keep(Identity());
    pkt_reset p;
    p.tipo = 0; // the plain restart
    SendPacket(p, cmdReset, AVersion);
    WaitTxDrained();
    // By this point the reset has left and TransmitPass has cleared the queue, so the link is
    // closed as forced and removal is then notified.
    CloseLost();
    RemovedDevice();
}

void TQVClient::UpdateFromDiscover(const pkt_respuestaDiscover& ADiscover, const std::string&) {
    fVProt = ADiscover.vProt;
    double stamp = 0;
    foundation::LongWordToDoubleWord(stamp, ADiscover.timeStampHW, ADiscover.timeStampLW);
    // The timestamp is kept only for protocol above 6 and only when finite; otherwise it is 0.
    fTimeStamp = fVProt > 6 && std::isfinite(stamp) ? stamp : 0;
    fVBoot = ADiscover.vBootloader;
    fVDisp = ADiscover.vDisp;
    // Hardware version 255 is stored as 0.
    fVHardware = ADiscover.vHardware == 255 ? 0 : ADiscover.vHardware;
}

int TQVClient::NotUpdated() {
    const uint32_t latest = getLatestVersion();
    // Example: protocol 9, boot 14, latest 4 and firmware 3 give 1; boot 15 with firmware 3 gives
    // 2, because a newer part is checked before an older one.
    if (fVProt < 9) return 3;
    if (fVProt > 9) return 4;
    if (fVBoot > 14 || fVDisp > latest) return 2;
    if (fVBoot < 14 || fVDisp < latest) return 1;
    return 0;
}

// ---- Firmware

bool TQVClient::enviaUpdate(const std::string& fileName, uint32_t newVersion, uint32_t oldVersion) {
    fUpdateBegan = false;
    // true means failure; this early return leaves fUpdateBegan false. The accepted range 4 to
    // 65534 fits the uint16_t passed on.
    if (oldVersion < 4 || oldVersion > 65534) return true;
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return true;
    TBytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error fails the update before anything is sent.
    if (in.bad()) return true;
    return enviaUpdateV4(image, newVersion, uint16_t(oldVersion));
}

bool TQVClient::enviaUpdateV4(const TBytes& AImage, uint32_t newVersion, uint16_t AVersion) {
    fUpdateBegan = false;
    uint32_t total = 0;
    // The whole image is checked before anything goes out: a broken one would send what lies past
    // its end, or never reach its total.
    const auto records = ParseLegacyImage(AImage, total);
    if (!records) return true;

    foundation::IPtr<foundation::IInterface> keep(Identity());
    fUpdating = true;
    bool interrupted = false;
    int32_t ticket = -1;
    auto progress = ui::GetProgressManager ? ui::GetProgressManager() : nullptr;
    if (progress)
        ticket = progress->getTicket(
            int32_t(std::min<uint32_t>(total, INT32_MAX)),
            [](bool& CanInterrupt) {
                // Without an AskYesNo handler the update cannot be interrupted.
                CanInterrupt = ui::AskYesNo && ui::AskYesNo(LegacyUpdateCancelQuestion);
            },
            "Updating", [&interrupted] { interrupted = true; });
    // Every return after the ticket is taken goes through finish, which releases the ticket and
    // clears fUpdating.
    auto finish = [&](bool AResult) {
        if (progress) progress->releaseTicket(ticket);
        fUpdating = false;
        return AResult;
    };

    pkt_update p;
    p.numBytes = total;
    p.status = 1;
    p.newVersion = newVersion;
    SendPacket(p, cmdUpdate, AVersion);
    // fUpdateBegan is true only when the opening packet was actually queued; SendPacket drops it
    // with no link.
    fUpdateBegan = fConnected.load();
    WaitTxDrained();

    p.status = 2;
    uint32_t sent = 0;
    for (auto r = records->begin(); r != records->end() && sent < total && !interrupted; ++r) {
        p.dir = r->Address;
        p.numBytes = r->Count;
        const auto data = AImage.begin() + std::ptrdiff_t(r->DataOffset);
        // Each record sends its padded DataSize bytes, while numBytes tells the device only Count.
        SendPacket(p, cmdUpdate, AVersion, TBytes(data, data + std::ptrdiff_t(r->DataSize)));
        WaitTxDrained();
        sent += r->Count;
        if (progress && !interrupted)
            progress->setTicket(ticket, int32_t(std::min<uint32_t>(sent, INT32_MAX)));
        if (!LinkUp()) return finish(true); // nothing to reset: the device is gone
        DoUpdating(sent, total);
    }

    // The device is restarted whether or not the user interrupted, and the result is true only
    // when interrupted.
    RestartDevice(AVersion);
    return finish(interrupted);
}

} // namespace devicelink
