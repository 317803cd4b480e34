#include "core/handlers/im_transfile.h"

im_transfile::im_transfile(std::weak_ptr<XmppClient> client) : m_client(std::move(client)) {}

im_transfile::~im_transfile() = default;
