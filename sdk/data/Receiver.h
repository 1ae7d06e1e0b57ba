#pragma once

#include "sdk/data/Data.h"
#include "sdk/port/InterfacePort.h"

#include <deque>

// A thread that reads a port, and the queue of the chunks that it has read.
class CReceiver {
public:
    explicit CReceiver(InterfacePort* port) : port{port} {}
    virtual ~CReceiver() = default;

    // Null when the queue is empty.
    virtual std::unique_ptr<CData> getQHead() = 0;

    // Null past the end. The record stays the queue's, so only the thread that takes records may look at it.
    virtual const CData* getAt(std::uint32_t index) const = 0;
    virtual void addToQueue(std::unique_ptr<CData> record) = 0;

    // Returns when the thread has ended. The queue keeps its records.
    virtual void shutdown() = 0;

protected:
    virtual void startThread() = 0;
    virtual void threadRoutine() = 0;

    InterfacePort* const port;
    std::deque<std::unique_ptr<CData>> queue;
};
