#pragma once
// The file-transfer profile holder of one client (stream-initiation file
// transfer). This is the shell the proxy makes and drops with each client;
// the transfer layer fills it in.
#include <memory>

class XmppClient;

class im_transfile {
public:
    explicit im_transfile(std::weak_ptr<XmppClient> client);
    ~im_transfile();
    im_transfile(const im_transfile&) = delete;
    im_transfile& operator=(const im_transfile&) = delete;

    std::shared_ptr<XmppClient> client() const { return m_client.lock(); }

private:
    std::weak_ptr<XmppClient> m_client;
};
