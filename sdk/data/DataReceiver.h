#pragma once

#include "sdk/common/CritSecGuard.h"
#include "sdk/common/Thread.h"
#include "sdk/data/Receiver.h"

#include <atomic>

// The handshaking that a serial scanner is set to. Each is on only when it is 1.
struct HandshakeFlags {
    std::uint32_t cts = 0;
    std::uint32_t xon = 0;
    std::uint32_t ack = 0;
};

// Reads a port from its construction on, queues each chunk and releases a semaphore for it. It also sends the
// handshake bytes: at the start, after each burst, and on request. The port and the semaphore outlive it.
//
// The owner's thread shuts it down; everything else is for any thread.
class CDataReceiver final : public CReceiver {
public:
    CDataReceiver(const platform::Semaphore* semaphore, InterfacePort* port, HandshakeFlags flags);
    ~CDataReceiver() override;

    std::unique_ptr<CData> getQHead() override;
    const CData* getAt(std::uint32_t index) const override;
    void addToQueue(std::unique_ptr<CData> record) override;
    std::size_t queueLength() const;
    void shutdown() override;

    void sendDataForHandShaking();

    // Whoever else writes to the port holds this meanwhile, so that nothing lands inside a message.
    CCritSecGuard lockWrites() { return CCritSecGuard{writeLock}; }

private:
    void startThread() override;
    void threadRoutine() override;
    bool readOnce(const LogSource& log);
    void signalSemaphore();
    void retrySignal();

    const platform::Semaphore* const dataSemaphore;
    const HandshakeFlags flags;
    mutable platform::CriticalSection queueLock;
    platform::CriticalSection writeLock;
    std::atomic<bool> running{false};
    CThread thread;

    // The reader thread's own.
    bool inBurst = false;
    std::uint32_t pendingReleases = 0;
};
