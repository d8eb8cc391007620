#pragma once
#include <thread>

namespace kto::cli {

// configure's password is encrypted to the controller's key after the
// network lookups. OpenSSL's start-up for it (the system's configuration
// read and applied, the RSA decoders and cipher fetched) runs on a thread
// of its own meanwhile, so it no longer adds to the command's time. The
// same configuration applies: the encryption later finds OpenSSL started
// (or waits for the start-up under OpenSSL's own once-lock). Joined when the
// object goes.
class CryptoWarmUp {
public:
    CryptoWarmUp();
    ~CryptoWarmUp();
    CryptoWarmUp(const CryptoWarmUp&) = delete;
    CryptoWarmUp& operator=(const CryptoWarmUp&) = delete;

private:
    std::thread thread_;
};

}  // namespace kto::cli
