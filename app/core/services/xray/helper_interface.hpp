#pragma once
// The names the privileged helper and its clients share: bus name, object,
// interface, polkit actions and error names. Plain constants, so the helper
// can use them without linking anything of the app.
namespace zelk::helper {

inline constexpr const char* kBusName = "com.dovovur.Helper";
inline constexpr const char* kObjectPath = "/com/dovovur/Helper";
// Versioned: an incompatible change gets a new interface beside the old one.
inline constexpr const char* kInterface = "com.dovovur.Helper1";
inline constexpr unsigned kVersion = 1;

// Polkit actions, one per kind of power a method gives.
inline constexpr const char* kActionProtectTunnel = "com.dovovur.Helper.protect-tunnel";
inline constexpr const char* kActionTrustPackagedCore = "com.dovovur.Helper.trust-packaged-core";
inline constexpr const char* kActionTrustCore = "com.dovovur.Helper.trust-core";

// Errors the helper replies with.
inline constexpr const char* kErrorNotAuthorized = "com.dovovur.Helper1.Error.NotAuthorized";
inline constexpr const char* kErrorBadFile = "com.dovovur.Helper1.Error.BadFile";
inline constexpr const char* kErrorDigestMismatch = "com.dovovur.Helper1.Error.DigestMismatch";
inline constexpr const char* kErrorNoTrustedCore = "com.dovovur.Helper1.Error.NoTrustedCore";
inline constexpr const char* kErrorCancelled = "com.dovovur.Helper1.Error.Cancelled";
inline constexpr const char* kErrorFailed = "com.dovovur.Helper1.Error.Failed";
// systemd-resolved is not running: the system's DNS settings stay as they are.
inline constexpr const char* kErrorNoResolver = "com.dovovur.Helper1.Error.NoResolver";
// The tunnel's device is not there (the core is not running).
inline constexpr const char* kErrorNoTunnel = "com.dovovur.Helper1.Error.NoTunnel";
inline constexpr const char* kErrorFirewall = "com.dovovur.Helper1.Error.Firewall";

// Where the package puts its own core: the only path the helper reads.
inline constexpr const char* kPackagedCore = "/usr/lib/dovo-vur/xray";

// The mark the core puts on every socket it opens (each outbound's
// `sockopt.mark`): the kill switch lets packets carrying it leave by the
// uplink, so the core's own traffic to its servers is never cut.
inline constexpr unsigned kCoreSocketMark = 0x6476;

// The TUN device the core creates: the helper finds the tunnel's link by
// this name only (the device is made anew, with a new index, on every start).
inline constexpr const char* kTunDevice = "DovoVUR";
// The DNS servers the system uses inside the tunnel: the peers of the
// device's own addresses (172.19.0.1/30, fdfe:dcba:9876::1/126), whose
// queries enter the tunnel and reach the core's DNS.
inline constexpr const char* kTunDnsV4 = "172.19.0.2";
inline constexpr const char* kTunDnsV6 = "fdfe:dcba:9876::2";

// The largest core the helper copies.
inline constexpr long long kMaxCoreBytes = 256LL * 1024 * 1024;

}  // namespace zelk::helper
