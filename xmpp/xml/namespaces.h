/*
 * Declares the shared string constants for XMPP namespaces and versions, each a single object
 * defined in namespaces.cpp rather than a copy per including file. A new name needs both an extern
 * line here and a definition there; a declaration alone compiles but fails to link once used. OOB
 * reads and writes with the same constants, so a changed value alters what is recognised as well
 * as what is written.
 */
#pragma once

#include <string>

namespace xmpp {

// Protocol namespaces, stream version and library version: wire literals,
// written and compared byte for byte.
extern const std::string NS_CLIENT;
extern const std::string NS_COMPONENT_ACCEPT;
extern const std::string NS_COMPONENT_CONNECT;
// The part after # belongs to the name, so info and items requests are told apart by namespace
// alone.
extern const std::string NS_DISCO_INFO;
extern const std::string NS_DISCO_ITEMS;
extern const std::string NS_ADHOC_COMMANDS;
extern const std::string NS_COMPRESSION;
extern const std::string NS_OFFLINE;
extern const std::string NS_CHAT_STATES;
extern const std::string NS_AMP;
extern const std::string NS_IBB;
extern const std::string NS_FEATURE_NEG;
extern const std::string NS_CHATNEG;
extern const std::string NS_XHTML_IM;
extern const std::string NS_DELAY;
extern const std::string NS_ROSTER;
extern const std::string NS_FRIEND;
extern const std::string NS_FOREIGN;
extern const std::string NS_VERSION;
extern const std::string NS_REGISTER;
extern const std::string NS_PRIVACY;
extern const std::string NS_AUTH;
extern const std::string NS_PRIVATE_XML;
extern const std::string NS_LAST;
extern const std::string NS_SEARCH;
extern const std::string NS_IQ_OOB;
extern const std::string NS_X_DATA;
extern const std::string NS_X_EVENT;
// Goes with the element name "x"; OOB rejects it on a "query", which needs NS_IQ_OOB instead.
extern const std::string NS_X_OOB;
extern const std::string NS_X_DELAY;
extern const std::string NS_X_SIGNED;
extern const std::string NS_X_ENCRYPTED;
extern const std::string NS_VCARD_TEMP;
extern const std::string NS_X_VCARD_UPDATE;
extern const std::string NS_BOOKMARKS;
extern const std::string NS_ANNOTATIONS;
extern const std::string NS_ROSTER_DELIMITER;
extern const std::string NS_PING;
extern const std::string NS_SI;
extern const std::string NS_SI_FILE_TRANSFER;
extern const std::string NS_BYTESTREAMS;
extern const std::string NS_MUC;
extern const std::string NS_MUC_USER;
extern const std::string NS_MUC_ADMIN;
extern const std::string NS_MUC_UNIQUE;
extern const std::string NS_MUC_OWNER;
extern const std::string NS_MUC_ROOMINFO;
extern const std::string NS_MUC_ROOMS;
extern const std::string NS_MUC_REQUEST;
extern const std::string NS_XMPP_STREAMS;
extern const std::string NS_XMPP_STANZAS;
extern const std::string NS_XMPP_TLS;
extern const std::string NS_XMPP_SASL;
extern const std::string NS_XMPP_BIND;
extern const std::string NS_XMPP_SESSION;
extern const std::string NS_FEATURE_IQ_AUTH;
extern const std::string NS_FEATURE_IQ_REGISTER;
extern const std::string NS_FEATURE_COMPRESS;
// Text, not a number: compared as strings, "10" would sort before "9".
extern const std::string STREAM_VERSION_MAJOR;
extern const std::string STREAM_VERSION_MINOR;
extern const std::string LIBRARY_VERSION;
extern const std::string NS_SESSION_ID;

// LIBRARY_VERSION as a C string.
const char* libraryVersion();

}  // namespace xmpp
