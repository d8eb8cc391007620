#pragma once
// The ktoconfig program the integration tests run (null in a build without it).
namespace kto::test {

#ifdef KTO_KTOCONFIG_PATH
inline const char* const kKtoconfig = KTO_KTOCONFIG_PATH;
#else
inline const char* const kKtoconfig = nullptr;
#endif

}  // namespace kto::test
