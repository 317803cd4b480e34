#pragma once
// The toolkit's polymorphic base: no fields, nothing but a virtual destructor.

class XmppToolbase {
public:
    XmppToolbase() = default;
    virtual ~XmppToolbase();
    XmppToolbase(const XmppToolbase&) = delete;
    XmppToolbase& operator=(const XmppToolbase&) = delete;
};
