#pragma once
// The attributes of a message's offline-file element, taken from a record
// with the nine fields of the same names (the live and the legacy message
// records both have them), in the order the service has always seen.
#include "xmpp/xml/tag.h"

template <class FileFields>
void setOfflineFileAttributes(xmpp::Tag& element, const FileFields& file) {
    element.setAttribute("object", file.object);
    element.setAttribute("filetype", file.filetype);
    element.setAttribute("filename", file.filename);
    element.setAttribute("filesize", file.filesize);
    element.setAttribute("datalen", file.datalen);
    element.setAttribute("address", file.address);
    element.setAttribute("filedomain", file.filedomain);
    element.setAttribute("fileport", file.fileport);
    element.setAttribute("fileversion", file.fileversion);
}
