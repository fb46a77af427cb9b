/*
 * Shares a fixed number of render slots among requests, under one mutex and one condition
 * variable. acquire lists an entry, raises the stop flag of the same client's older entries and
 * waits; the ticket it returns gives the slot back through release when destroyed. Whatever may
 * let a waiter go on notifies all of them, as each waits for its own entry.
 */
#include "explore/render_slots.h"

#include <algorithm>

namespace zantir {

std::unique_ptr<RenderSlots::Ticket> RenderSlots::acquire(const std::string& client,
                                                          std::chrono::milliseconds wait,
                                                          bool& stopped) {
    stopped = false;
    auto entry = std::make_shared<Entry>();
    entry->client = client;
    std::unique_lock lock(mutex);
    if (isShut) return nullptr;
    if (!client.empty()) {
        // An older render that is already running keeps its slot until its ticket goes, so the new
        // one may still have to wait.
        for (auto& older : entries) {
            if (older->client == client) older->stop.store(1);
        }
    }
    entries.push_back(entry);
    freed.notify_all();  // stopped waiters give up their place
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const bool got = freed.wait_until(
        lock, deadline, [&] { return isShut || entry->stop.load() != 0 || rendering < capacity; });
    if (!got || isShut || entry->stop.load() != 0) {
        stopped = entry->stop.load() != 0;
        entries.remove(entry);
        freed.notify_all();
        return nullptr;
    }
    entry->rendering = true;
    ++rendering;
    // With fewer than capacity rendering, at least one slot is free here; the lowest is taken.
    for (int i = 0; i < capacity; ++i) {
        if (!taken[i]) {
            taken[i] = true;
            entry->slot = i;
            break;
        }
    }
    lock.unlock();
    return std::make_unique<Ticket>(*this, entry);
}

void RenderSlots::release(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex);
    if (entry->rendering) {
        --rendering;
        taken[entry->slot] = false;
    }
    entry->rendering = false;
    entries.remove(entry);
    freed.notify_all();
}

void RenderSlots::shut() {
    std::lock_guard lock(mutex);
    isShut = true;
    for (auto& entry : entries) entry->stop.store(1);
    freed.notify_all();
}

int RenderSlots::active() const {
    std::lock_guard lock(mutex);
    return rendering;
}

}  // namespace zantir
