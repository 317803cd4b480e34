#pragma once
// The core's HTTP client for pictures: head images and application icons,
// the pictures of received chats, the uploads of sent ones, and the update
// file. Requests are queued and served by one worker thread; a message's
// picture upload runs at once on the sender's thread.
#include <cstdint>
#include <string>

class CurlProxy {
public:
    // The one instance of the process, made (and its worker started) on the
    // first call from whichever thread comes first.
    static CurlProxy& instance();

    virtual ~CurlProxy();
    CurlProxy(const CurlProxy&) = delete;
    CurlProxy& operator=(const CurlProxy&) = delete;

    // Queues the download of one chat picture into localFolder.
    void requestPicture(const std::string& pictureName, const std::string& localFolder,
                        const std::string& pictureServer, const std::string& uploader, const std::string& downloader);
    // Uploads one picture of the user cache folder at once on this thread and
    // returns after OnPicUpload:code: was raised.
    void uploadPicture(const std::string& pictureName, const std::string& uploader, const std::string& extra,
                       std::int32_t downloadCount);

private:
    CurlProxy();
};
