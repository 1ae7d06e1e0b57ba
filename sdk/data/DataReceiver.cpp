#include "sdk/data/DataReceiver.h"

#include "platform/Clock.h"
#include "sdk/common/Ascii.h"

#include <array>
#include <new>

namespace {

constexpr std::size_t largestChunk = 4096;
constexpr std::uint32_t idlePauseMs = 5;

} // namespace

CDataReceiver::CDataReceiver(const platform::Semaphore* semaphore, InterfacePort* port, HandshakeFlags flags)
    : CReceiver{port}, dataSemaphore{semaphore}, flags{flags}
{
    startThread();
}

CDataReceiver::~CDataReceiver()
{
    const CLogHelper log{"CDataReceiver::~CDataReceiver"};
    shutdown();
    log.trace("release all the memory allocated now.");
}

std::unique_ptr<CData> CDataReceiver::getQHead()
{
    const CCritSecGuard guard{queueLock};
    if (queue.empty())
        return nullptr;
    std::unique_ptr<CData> head = std::move(queue.front());
    queue.pop_front();
    return head;
}

const CData* CDataReceiver::getAt(std::uint32_t index) const
{
    const CCritSecGuard guard{queueLock};
    return index < queue.size() ? queue[index].get() : nullptr;
}

void CDataReceiver::addToQueue(std::unique_ptr<CData> record)
{
    const CCritSecGuard guard{queueLock};
    queue.push_back(std::move(record));
}

std::size_t CDataReceiver::queueLength() const
{
    const CCritSecGuard guard{queueLock};
    return queue.size();
}

void CDataReceiver::startThread()
{
    const CLogHelper log{"CDataReceiver::startThread"};
    running = true;
    thread = CThread{[this] { threadRoutine(); }};
}

void CDataReceiver::shutdown()
{
    const CLogHelper log{"CDataReceiver::shutdown"};
    running = false;
    thread.join(log);
}

void CDataReceiver::sendDataForHandShaking()
{
    const CLogHelper log{"CDataReceiver::sendDataForHandShaking"};
    if (!port) {
        log.error("null communication port pointer!");
        return;
    }

    // With nothing to send, the reader must not queue up behind a long command.
    if (flags.xon != 1 && flags.ack != 1)
        return;
    const CCritSecGuard turn = lockWrites();
    if (flags.xon == 1)
        port->write(asBytes({&ascii::XON, 1}), nullptr);
    if (flags.ack == 1)
        port->write(asBytes({&ascii::ACK, 1}), nullptr);
}

void CDataReceiver::threadRoutine()
{
    const CLogHelper log{"CDataReceiver::threadRoutine"};
    sendDataForHandShaking();
    while (running) {
        try {
            if (readOnce(log))
                continue;
        } catch (const std::bad_alloc& failure) {
            log.error("out of memory! detail error message is: ", failure.what());
        } catch (...) {
            log.error("unknown error!");
        }
        Sleep(idlePauseMs);
    }
}

// True when the next read should follow at once.
bool CDataReceiver::readOnce(const LogSource& log)
{
    if (!port) {
        log.error("communication port pointer null!");
        return false;
    }

    std::array<std::uint8_t, largestChunk> buffer;
    std::uint32_t count = 0;
    const platform::Stopwatch watch;
    const std::uint32_t result = port->read(buffer, &count);
    const bool timedOut = result == ERROR_TIMEOUT || result == ERROR_IO_PENDING;

    if (result == ERROR_SUCCESS && count > 0) {
        addToQueue(makeRecord<CData>(std::span{buffer}.first(count)));
        signalSemaphore();
        inBurst = true;
    } else if (result == ERROR_SUCCESS) {
        if (std::exchange(inBurst, false))
            sendDataForHandShaking();
    } else if (!timedOut) {
        log.error("read interface error!");
    }
    if (count > 0)
        return true;

    retrySignal();

    // A read that has waited in the driver was pause enough; another would only hold up the next scan.
    return timedOut && watch.elapsedMs() >= idlePauseMs;
}

void CDataReceiver::signalSemaphore()
{
    const CLogHelper log{"CDataReceiver::signalSemaphore"};
    if (dataSemaphore && !dataSemaphore->release()) {
        ++pendingReleases;
        log.error("ReleaseSemaphore failed, error code is: ", GetLastError());
    }
}

// No signal is owed for chunks that have been taken without one.
void CDataReceiver::retrySignal()
{
    if (pendingReleases == 0)
        return;
    if (queueLength() == 0) {
        pendingReleases = 0;
        return;
    }
    --pendingReleases;
    signalSemaphore();
}
