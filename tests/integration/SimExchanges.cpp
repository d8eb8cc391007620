// ctrlsim's setup, poll, blink and disk answers and its flood, over veth
// with a bare packet socket.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests/integration/SimRaw.h"
#include "tests/integration/support/NetnsLab.h"

using namespace kto::test;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const MacAddr kCtrl{0x02, 0x4b, 0x54, 0x00, 0x10, 0x01};

// A later TLV of the same type replaces an earlier one. Reading a missing type with [] gives an
// empty value, so the comparison fails, while at() throws.
std::map<uint8_t, std::vector<uint8_t>> tlvMap(const Frame& f) {
    std::map<uint8_t, std::vector<uint8_t>> out;
    for (auto& t : rawTlvs(f)) out[t.type] = t.value;
    return out;
}

// RSA-encrypts the block under the PEM key from a hello answer. PKCS#1 v1.5 padding takes 11
// bytes, so a 245-byte block needs a key of at least 256 bytes.
std::vector<uint8_t> encryptBlock(const std::string& pem, const std::vector<uint8_t>& block) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!pub) throw std::runtime_error("no public key in the hello answer");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    // 512 bytes hold the output of a key of up to 4096 bits; len goes in as the room and comes
    // back as the bytes written.
    std::vector<uint8_t> out(512);
    size_t len = out.size();
    // These calls report failure as zero or a negative number, hence the comparison with 0. The
    // result is kept in ok so that both objects are freed before the throw.
    const bool ok = EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                    EVP_PKEY_encrypt(ctx, out.data(), &len, block.data(), block.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pub);
    if (!ok) throw std::runtime_error("encryption failed");
    out.resize(len);
    return out;
}

}  // namespace

TEST(SimExchanges, SetupPollBlinkAndDisksAnswerAndAreRecorded) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    // A record file that is already there, readable by all, is made owner-only:
    // it will hold the decrypted password.
    close(open(lab.recordPath().c_str(), O_WRONLY | O_CREAT, 0644));
    // The mode given to open is cut by the umask and ignored for an existing file, so chmod sets
    // 0644 outright and the 0600 check at the end shows a real change.
    chmod(lab.recordPath().c_str(), 0644);
    lab.startSim(NetnsLab::profile("single.json"));
    auto host = lab.inHost();
    // A packet socket stays in the network namespace it was made in, so the port is opened while
    // host is in scope.
    RawPort port(lab.hostIfaces()[0]);
    const MacAddr self = lab.hostMac(0);

    port.send(requestFrame(kProtocolMulticast, self, 1));
    auto hello = port.collect(kCtrl, 1, 2s);
    ASSERT_EQ(hello.size(), 1u);
    const auto helloTlvs = tlvMap(hello[0]);
    const std::string pem(helloTlvs.at(19).begin(), helloTlvs.at(19).end());

    std::vector<uint8_t> block(245, 0);
    // The plain block is the first five bytes of the PEM text, then the password in bytes 5 to 10,
    // then zeros up to 245.
    std::copy(pem.begin(), pem.begin() + 5, block.begin());
    const std::string password = "abc123";
    std::copy(password.begin(), password.end(), block.begin() + 5);
    port.send(requestFrame(kCtrl, self, 5,
                           {{2, {198, 51, 100, 5}}, {4, {198, 51, 100, 6}}, {5, {255, 255, 255, 0}}, {6, {198, 51, 100, 1}},
                            {11, {198, 51, 100, 53}}, {13, encryptBlock(pem, block)}, {31, {1, 0}}}));
    auto setup = port.collect(kCtrl, 1, 2s);
    ASSERT_EQ(setup.size(), 1u);
    EXPECT_EQ(be16At(setup[0], 24), 6);
    EXPECT_EQ(setup[0][34], 0) << "accepted";

    port.send(requestFrame(kCtrl, self, 9));
    auto poll = port.collect(kCtrl, 1, 2s);
    ASSERT_EQ(poll.size(), 1u);
    ASSERT_EQ(poll[0].size(), 1492u);
    auto pollTlvs = tlvMap(poll[0]);
    EXPECT_EQ(pollTlvs[4], (std::vector<uint8_t>{2, 0})) << "zero step delays: done at the first poll";
    // The leading 4 matches the four pairs after the eight-byte head: 1, 2, 3 and 4, each followed
    // by 2.
    EXPECT_EQ(pollTlvs[3], (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 3, 2, 4, 2}));

    port.send(requestFrame(kCtrl, self, 3, {{1, {0x02}}}));
    auto blink = port.collect(kCtrl, 1, 2s);
    ASSERT_EQ(blink.size(), 1u);
    EXPECT_EQ(tlvMap(blink[0])[2], (std::vector<uint8_t>{2, 0}));

    port.send(requestFrame(kCtrl, self, 11));
    auto disk = port.collect(kCtrl, 1, 2s);
    ASSERT_EQ(disk.size(), 1u);
    const auto diskRecord = tlvMap(disk[0])[2];
    // Eight bytes of head and three entries of 24 make 80, and the first byte, checked next,
    // repeats the count 3.
    ASSERT_EQ(diskRecord.size(), 8u + 3 * 24);
    EXPECT_EQ(diskRecord[0], 3);

    const auto recs = lab.waitRecords(5);
    ASSERT_EQ(recs.size(), 5u);
    std::vector<std::string> ops;
    for (const auto& r : recs) {
        ops.push_back(r["op"]);
        EXPECT_EQ(r["problems"], json::array()) << r.dump();
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"hello", "setup", "poll", "blink", "disk"}));
    EXPECT_EQ(recs[1]["password"], password);
    struct stat st {};
    ASSERT_EQ(stat(lab.recordPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(recs[1]["settings"]["eth0Ip4"], "198.51.100.6");
    EXPECT_EQ(recs[3]["code"], 2);
    EXPECT_EQ(lab.stopSim(), 0) << "SIGTERM stops ctrlsim cleanly:\n" << lab.simLog();
}

TEST(SimExchanges, FloodSendsTheAskedNumberOfProtocolFrames) {
    KTO_REQUIRE_NETNS_LAB();
    NetnsLab lab(1);
    lab.startSim(R"({"controllers":[],"flood":{"count":3000}})");
    auto host = lab.inHost();
    RawPort port(lab.hostIfaces()[0]);
    // 3000 frames of 1492 bytes are about 4.5 MB before the kernel's own overhead. The room is set
    // before the request so that the flood can queue while collect reads.
    port.setReceiveBuffer(32 << 20);
    port.send(requestFrame(kProtocolMulticast, lab.hostMac(0), 1));
    const MacAddr floodSource{0x02, 0x4B, 0x54, 0xF1, 0x00, 0x01};
    // collect stops at 3000, so this count alone cannot show a surplus; the next call waits 200 ms
    // for one.
    const auto frames = port.collect(floodSource, 3000, 10s);
    EXPECT_EQ(frames.size(), 3000u);
    EXPECT_TRUE(port.collect(floodSource, 1, 200ms).empty()) << "no more than asked";
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), 1492u);
        ASSERT_EQ(be16At(f, 24), 2);
    }
}
