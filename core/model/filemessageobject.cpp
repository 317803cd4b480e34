#include "core/model/filemessageobject.h"

std::shared_ptr<FileMessageObject> FileMessageObject::init() { return std::make_shared<FileMessageObject>(Private{}); }

#define KX_FILE_MESSAGE_TEXT(getter, setter, member)                                   \
    FileMessageObject::OptionalText FileMessageObject::getter() const {                \
        return text(&FileMessageObject::member);                                       \
    }                                                                                  \
    void FileMessageObject::setter(OptionalText value) { setText(&FileMessageObject::member, std::move(value)); }

KX_FILE_MESSAGE_TEXT(type, setType, m_type)
KX_FILE_MESSAGE_TEXT(filename, setFilename, m_filename)
KX_FILE_MESSAGE_TEXT(fileSize, setFileSize, m_fileSize)
KX_FILE_MESSAGE_TEXT(fileServer, setFileServer, m_fileServer)
KX_FILE_MESSAGE_TEXT(fileid, setFileid, m_fileid)
KX_FILE_MESSAGE_TEXT(filePacksize, setFilePacksize, m_filePacksize)
KX_FILE_MESSAGE_TEXT(address, setAddress, m_address)
KX_FILE_MESSAGE_TEXT(fileVer, setFileVer, m_fileVer)
KX_FILE_MESSAGE_TEXT(urllink, setUrllink, m_urllink)
KX_FILE_MESSAGE_TEXT(urlport, setUrlport, m_urlport)

#undef KX_FILE_MESSAGE_TEXT
