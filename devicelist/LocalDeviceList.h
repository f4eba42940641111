/*
 * Declares the service for the local device list, with one handler per request type for printers,
 * groups, user credentials and export. Each handler takes its request packet by reference and
 * returns a response pointer. The service holds the device database and the device cache that
 * devices() exposes. It also holds a web server configuration and separate IPv4 and IPv6 HTTP
 * servers.
 */
#pragma once

#include "devicelist/DeviceCommands.h"
#include "devicelist/Export.h"
#include "devicelist/GroupCommands.h"
#include "devicelist/UserCredentials.h"
#include "framework/Service.h"
#include "http/LDHttpServer.h"

#include <memory>

class LocalDeviceDatabase;
class CLocalDeviceManager;

// "LDD": the local device list with its database, device cache and commands.
class CLocalDeviceList : public TAVO::Service {
public:
    CLocalDeviceList();
    ~CLocalDeviceList() override;

    void start() override;

    CmdGetLocalPrinterListResponse* getLocalPrintersList(CmdGetLocalPrinterListRequest& request);
    CmdGetLocalPrinterResponse* getLocalPrinter(CmdGetLocalPrinterRequest& request);
    CmdAddLocalPrinterResponse* addLocalPrinter(CmdAddLocalPrinterRequest& request);
    CDeleteLocalPrinterResponse* deleteLocalPrinter(CDeleteLocalPrinterRequest& request);
    CmdClearLocalPrintersListResponse*
    clearLocalPrintersList(CmdClearLocalPrintersListRequest& request);

    CmdLDAddGroupResponse* addGroup(CmdLDAddGroupRequest& request);
    CmdLDDeleteGroupResponse* deleteGroup(CmdLDDeleteGroupRequest& request);
    CmdLDGetGroupsResponse* getGroups(CmdLDGetGroupsRequest& request);
    CmdLDGetDevicesInGroupResponse* getDevicesInGroup(CmdLDGetDevicesInGroupRequest& request);
    CmdLDSetDevicesInGroupResponse* setDevicesInGroup(CmdLDSetDevicesInGroupRequest& request);

    CmdSetUserCredentialsResponse* setUserCredentials(CmdSetUserCredentialsRequest& request);
    CmdGetUserCredentialsResponse* getUserCredentials(CmdGetUserCredentialsRequest& request);

    CCmdExportLocalDeviceListResponse*
    exportLocalDeviceList(CCmdExportLocalDeviceListRequest& request);

    // Returns a reference to the member pointer; a caller that copies it shares ownership and
    // keeps the cache alive after this service is gone.
    const std::shared_ptr<CLocalDeviceManager>& devices() const { return devices_; }

private:
    std::shared_ptr<LocalDeviceDatabase> database_;
    std::shared_ptr<CLocalDeviceManager> devices_;
    CLDWebServerConfiguration webServerConfiguration_;
    std::unique_ptr<LDHttpServerIPv4> httpServerIPv4_;
    std::unique_ptr<LDHttpServerIPv6> httpServerIPv6_;
};
