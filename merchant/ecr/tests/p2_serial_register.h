// The protocol-2 family's serial register for the tests: a terminal with terminal id "12345678",
// merchant "Test Shop" and the card's track 2, its data files (the QR records) in a folder of its
// root, its register line on the pty of port 0 under a protocol, and the register's side
// (serialpeer) answering the card information.
#pragma once

#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <functional>

#include "core/filemng.h"
#include "core/termconfig.h"
#include "devfixture.h"
#include "ecr/protocol2.h"
#include "ecr/tlv.h"
#include "mdevice/vqport.h"
#include "mui/cardtrack.h"
#include "p2_register.h"
#include "serialline.h"
#include "serialpeer/serialpeer.h"

namespace p2test {

class SerialRegister : public devtest::DeviceTerminal {
  protected:
    // The terminal under protocol (2 or 3) whose card information has info_size bytes.
    void open(int protocol, size_t info_size) {
        info_size_ = info_size;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::create_directories(term.root() + "/app");
        std::filesystem::current_path(term.root() + "/app");
        memcpy(_TermConfig->terminalId, "12345678", 8);
        memset(&_PosAuth, 0, sizeof _PosAuth);
        memcpy(_PosAuth.bytes + 20, "Test Shop", 9);
        ASSERT_NO_FATAL_FAILURE(devtest::open_register_line(term, peer, protocol));
        strcpy(Track2, "6037991234567890=2912101123456789");
        NFC_Tag.kind = 0;
    }
    void TearDown() override {
        if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
        FreeTlvMem();
        VqPortClose(DEFAULT_COM_PORT);
        DeviceTerminal::TearDown();
    }

    // The register takes the card information and answers with one byte.
    void answer_card(uint8_t b) {
        got89 = peer.take(info_size_, 10000);
        peer.send(Bytes{b});
    }
    // The register answers NAK to three card informations: the call's result; *sends counts
    // the whole ones it took.
    int nak_three_times(const std::function<int()> &call, int *sends) {
        *sends = 0;
        return p2test::exchange(call, [&] {
            for (int i = 0; i < 3; ++i) {
                if (peer.take(info_size_, 10000).size() == info_size_) ++*sends;
                peer.send(Bytes{0x15});
            }
        });
    }
    // The card information ACKed, then Cancel pressed while the request is awaited (the keys
    // opened): the call's result; *eot the byte the register took after it.
    int cancel_while_awaited(const std::function<int()> &call, Bytes *eot) {
        return p2test::exchange(call, [&] {
            answer_card(0x06);
            peer.wait_ms(100);
            press(223);  // the library code of Cancel
            *eot = peer.take(1, 10000);
        });
    }
    // What came after the register's last take, within ms.
    Bytes rest(int ms = 300) {
        peer.wait_ms(ms);
        return peer.pending();
    }

    serialpeer::Peer peer;
    Bytes got89;

  private:
    size_t info_size_ = 0;
    std::filesystem::path old_cwd_;
};

}  // namespace p2test
