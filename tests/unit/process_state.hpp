// Puts back the process-wide state that a test changes (the globals and the
// console lock), so that every test starts from the state the process had.
#pragma once

#include <cstdint>

#include "core/globals.hpp"
#include "engine/sven.hpp"

class ProcessStateGuard {
public:
    ProcessStateGuard() = default;
    ProcessStateGuard(const ProcessStateGuard&) = delete;
    ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;
    ~ProcessStateGuard()
    {
        globals::io = io_;
        globals::arena = arena_;
        globals::cfg = cfg_;
        globals::hw_base = hw_base_;
        globals::server_base = server_base_;
        globals::download_client = download_client_;
        globals::model_db = model_db_;
        sven::con_lock.impl.store(con_lock_);
    }

private:
    Io* io_ = globals::io;
    Arena* arena_ = globals::arena;
    const Config* cfg_ = globals::cfg;
    uintptr_t hw_base_ = globals::hw_base;
    uintptr_t server_base_ = globals::server_base;
    DownloadClient* download_client_ = globals::download_client;
    PlayerModelDb* model_db_ = globals::model_db;
    decltype(sven::con_lock.impl.load()) con_lock_ = sven::con_lock.impl.load();
};
