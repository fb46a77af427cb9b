#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zantir {

// The renders of the explorer: at most `capacity` at once, and a newer render of a client
// stops the older one. A request holds a Ticket while it waits for a slot and renders.
class RenderSlots {
  public:
    explicit RenderSlots(int capacity) : capacity(capacity), taken(capacity, false) {}

    struct Entry {
        std::string client;
        std::atomic<int> stop{0};  // the render's stop flag
        bool rendering = false;
        int slot = -1;  // which of the slots, while rendering
    };

    class Ticket {
      public:
        Ticket(RenderSlots& slots, std::shared_ptr<Entry> entry) : slots(slots), entry(entry) {}
        ~Ticket() { slots.release(entry); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        // Raised when the render is to stop; may be raised from outside (a client that left).
        std::atomic<int>& stopFlag() { return entry->stop; }
        bool stopped() const { return entry->stop.load() != 0; }
        // The slot held, from 0 to capacity - 1: a render thread of its own.
        int slot() const { return entry->slot; }

      private:
        RenderSlots& slots;
        std::shared_ptr<Entry> entry;
    };

    // Registers a render of `client` (empty: a client of its own), stopping the client's older
    // ones, and waits for a free slot. Null when none came free in time, or the render was
    // stopped meanwhile (`stopped` is then set), or the slots are shut.
    std::unique_ptr<Ticket> acquire(const std::string& client, std::chrono::milliseconds wait,
                                    bool& stopped);

    // Stops every render and refuses new ones.
    void shut();

    int active() const;

  private:
    void release(const std::shared_ptr<Entry>& entry);

    const int capacity;
    mutable std::mutex mutex;
    std::condition_variable freed;
    std::list<std::shared_ptr<Entry>> entries;
    int rendering = 0;
    std::vector<bool> taken;
    bool isShut = false;
};

}  // namespace zantir
