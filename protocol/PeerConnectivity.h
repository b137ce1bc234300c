#pragma once
// The connectivity fields that the server adds to messages it relays from
// another user (direct_port, http_port, ip_address, direct_open).
#include <string>

struct ContactInfo;
class ClientController;
class Message;

// Copies the fields the message has into the record, in that order. The first
// present field of another kind ends the reading; it never fails.
void ReadPeerConnectivity(ContactInfo& record, const Message& message);
// Only when the message has direct_open: stores the sender's connectivity in
// the contact list through the controller.
void UpdatePeerConnectivity(const std::string& userId, ClientController& owner, const Message& message);
