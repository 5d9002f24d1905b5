/*
 * Each accessor adds a fixed offset from offsets.def to a load address in globals and casts the
 * sum, with no check, so a result is meaningful only after hw_base, or server_base for the Linux
 * server table, is set.
 */
#include "engine/engine.hpp"

#include "core/globals.hpp"

namespace engine {

namespace {
template <class T>
T* at(uintptr_t base, offsets::Offset offset)
{
    return reinterpret_cast<T*>(base + offset);
}
}  // namespace

ClEngineFuncs* getClientEngine()
{
    return at<ClEngineFuncs>(globals::hw_base, offsets::client_engine_funcs);
}
EngineStudioApi* getEngineStudioApi()
{
    return at<EngineStudioApi>(globals::hw_base, offsets::engine_studio_api);
}
PlayerModel* getDmPlayerModels()
{
    return at<PlayerModel>(globals::hw_base, offsets::dm_player_models);
}
#if !defined(_WIN32)
SrvEngineIntf* getServerEngine()
{
    return at<SrvEngineIntf>(globals::server_base, offsets::server_engine_funcs);
}
#endif

}  // namespace engine
