// The managed client's host part, on the simulated host of host-profile.json:
// host facts, adapters, HBAs, target portals, drivers, hot fixes and best
// practices through the exports; an analysis of a copy of the example
// document with one selected entry applied; a portal added and a login on the
// simulated initiator; the argument errors; a restart that only the recorder
// sees. Shares the binding's callbacks and handle bookkeeping with
// ManagedClient.cs. Exit code 0 when every check held.
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;

static partial class HostNative
{
    const string Lib = "KTOConfig4";

    // Host functions
    [DllImport(Lib)] public static extern IntPtr CSharp_addIscsiTargetPortal([MarshalAs(UnmanagedType.LPWStr)] string address, int port);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_getInitiatorName();
    [DllImport(Lib)] public static extern IntPtr CSharp_loginTarget([MarshalAs(UnmanagedType.LPWStr)] string target,
        [MarshalAs(UnmanagedType.LPWStr)] string portal, [MarshalAs(UnmanagedType.LPWStr)] string user,
        [MarshalAs(UnmanagedType.LPWStr)] string password);
    [DllImport(Lib)] public static extern IntPtr CSharp_quickConnectTarget([MarshalAs(UnmanagedType.LPWStr)] string address);
    [DllImport(Lib)] public static extern IntPtr CSharp_connectTarget(IntPtr adapters, [MarshalAs(UnmanagedType.LPWStr)] string address);
    [DllImport(Lib)] public static extern IntPtr CSharp_getTargetPortals(IntPtr portals);
    [DllImport(Lib)] public static extern IntPtr CSharp_getHostAdapters(IntPtr adapters);
    [DllImport(Lib)] public static extern IntPtr CSharp_getHostHbas(IntPtr hbas);
    [DllImport(Lib)] public static extern IntPtr CSharp_getHostInfo(IntPtr info);
    [DllImport(Lib)] public static extern IntPtr CSharp_isAdminRightsAvailable();
    [DllImport(Lib)] public static extern IntPtr CSharp_isIscsiConfigured();
    [DllImport(Lib)] public static extern IntPtr CSharp_isMsMpioInstalled();
    [DllImport(Lib)] public static extern IntPtr CSharp_supportsInstallingMpio();
    [DllImport(Lib)] public static extern IntPtr CSharp_isPingable([MarshalAs(UnmanagedType.LPWStr)] string target);
    [DllImport(Lib)] public static extern IntPtr CSharp_isPingableFrom(IntPtr adapters, [MarshalAs(UnmanagedType.LPWStr)] string target);
    [DllImport(Lib)] public static extern IntPtr CSharp_restartHost();
    [DllImport(Lib)] public static extern IntPtr CSharp_is32BitOs();
    [DllImport(Lib)] public static extern IntPtr CSharp_isSetupSupported();
    [DllImport(Lib)] public static extern IntPtr CSharp_dummy();

    // Factory and records
    [DllImport(Lib)] public static extern IntPtr CSharp_new_CktoHostFactory();
    [DllImport(Lib)] public static extern void CSharp_delete_CktoHostFactory(IntPtr f);
    [DllImport(Lib)] public static extern IntPtr CSharp_CktoHostFactory_getHostInfoObj();
    [DllImport(Lib)] public static extern IntPtr CSharp_CktoHostFactory_getBestPracticeObj();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostInfo(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getHostName(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getHostDomain(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getOsName(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getOsVersion(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getOsFamily(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getServicePack(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getProductType(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getArchType(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getInitiatorName(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getIpV4Addresses(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostInfo_getIpV6Addresses(IntPtr h);

    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostAdapter(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostAdapter_getAddress(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostAdapter_getDescription(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoHostAdapter_getPort(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoHostAdapter_getAddrFamily(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoHostAdapter_isPingable(IntPtr h);

    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostHba(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostHba_getHBAType(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostHba_getName(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostHba_getDesc(IntPtr h);

    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostTargetPortal(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostTargetPortal_getInitiatorName(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoHostTargetPortal_getInitiatorPortNumber(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostTargetPortal_getSymbolicName(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostTargetPortal_getAddress(IntPtr h);
    [DllImport(Lib)] public static extern ushort CSharp_IktoHostTargetPortal_getSocket(IntPtr h);

    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostDrivers(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostDrivers_getName(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostDrivers_getPath(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostDrivers_getVersion(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostDrivers_getOS(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostDrivers_getPlatform(IntPtr h);

    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostHotFixes(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostHotFixes_getId(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostHotFixes_getDescription(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoHostHotFixes_getOs(IntPtr h);

    [DllImport(Lib)] public static extern void CSharp_delete_IktoBestPractices(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoBestPractices_getCaption(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoBestPractices_getOriginalValue(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoBestPractices_getAcceptableValue(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoBestPractices_getFailedToApplyReason(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoBestPractices_needsChange(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoBestPractices_applyChange(IntPtr h, uint apply);
    [DllImport(Lib)] public static extern uint CSharp_IktoBestPractices_getFailedToApply(IntPtr h);

    // Collections of the host records
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoHostAdapterVec__SWIG_0();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostAdapterVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoHostAdapterVec_size(IntPtr v);
    [DllImport(Lib)] public static extern void CSharp_IktoHostAdapterVec_Add(IntPtr v, IntPtr item);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoHostAdapterVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoHostHbaVec__SWIG_0();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostHbaVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoHostHbaVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoHostHbaVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoHostTargetPortalVec__SWIG_0();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostTargetPortalVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoHostTargetPortalVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoHostTargetPortalVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoHostDriversVec__SWIG_0();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostDriversVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoHostDriversVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoHostDriversVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoHostHotFixesVec__SWIG_0();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoHostHotFixesVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoHostHotFixesVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoHostHotFixesVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoBestPracticesVec__SWIG_0();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoBestPracticesVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoBestPracticesVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoBestPracticesVec_getitemcopy(IntPtr v, int index);
}

static partial class HostClient
{
    // What host-profile.json describes.
    const string HostName = "managed-host";
    const string Domain = "lab.example";
    const string OsName = "Debian GNU/Linux";
    const string OsVersion = "12";
    const string Initiator = "iqn.2026-12.example.lab:managed-host";
    const string PortalAddress = "198.51.100.20";
    // The CHAP target is known through a portal of the profile; the portal
    // the client adds has a target without authentication.
    const string ChapPortal = "198.51.100.21";
    const string Target = "iqn.2026-12.example.lab:array.target0";
    const string ChapSecret = "Chap-Secret-4711";

    static void Check(string what, string got, string want) =>
        Client.Expect(got == want, what + " (" + got + ")");

    static int Call(IntPtr r, out string message) => Client.Result(r, out message);

    // Each element of a collection, released once the action is done with it;
    // answers the collection's size.
    static uint Each(IntPtr list, Func<IntPtr, uint> size, Func<IntPtr, int, IntPtr> item, Action<IntPtr> release,
                     Action<int, IntPtr> action)
    {
        uint n = size(list);
        for (int i = 0; i < n; ++i)
            using (var e = new Owned(item(list, i), release))
                action(i, e.Ptr);
        return n;
    }

    // The best-practice document's part (HostClientBestPractices.cs).
    static partial void BestPracticeParts(string document);

    static int Main(string[] args)
    {
        Pending.Register();
        HostFacts();
        Adapters();
        Hbas();
        Iscsi();
        BestPracticeParts(Environment.GetEnvironmentVariable("KTO_HOST_DOCUMENT"));
        Restart();
        TracesKeepTheSecret();
        return Client.Finish();
    }

    static void HostFacts()
    {
        string msg;
        using (var factory = new Owned(HostNative.CSharp_new_CktoHostFactory(), HostNative.CSharp_delete_CktoHostFactory))
        using (var info = new Owned(HostNative.CSharp_CktoHostFactory_getHostInfoObj(), HostNative.CSharp_delete_IktoHostInfo))
        {
            Check("a fresh host information object has no host name", HostNative.CSharp_IktoHostInfo_getHostName(info.Ptr), "");
            int code = Call(HostNative.CSharp_getHostInfo(info.Ptr), out msg);
            Client.Expect(code == 0, "host information (" + code + " " + msg + ")");
            Check("host name", HostNative.CSharp_IktoHostInfo_getHostName(info.Ptr), HostName);
            Check("domain", HostNative.CSharp_IktoHostInfo_getHostDomain(info.Ptr), Domain);
            Check("OS name", HostNative.CSharp_IktoHostInfo_getOsName(info.Ptr), OsName);
            Check("OS version", HostNative.CSharp_IktoHostInfo_getOsVersion(info.Ptr), OsVersion);
            Check("OS family", HostNative.CSharp_IktoHostInfo_getOsFamily(info.Ptr), "Linux");
            Check("architecture", HostNative.CSharp_IktoHostInfo_getArchType(info.Ptr), "x86_64");
            Check("initiator name", HostNative.CSharp_IktoHostInfo_getInitiatorName(info.Ptr), Initiator);
            Client.Expect(HostNative.CSharp_IktoHostInfo_getIpV4Addresses(info.Ptr).Contains("198.51.100.11"),
                          "IPv4 addresses: " + HostNative.CSharp_IktoHostInfo_getIpV4Addresses(info.Ptr));
            Console.WriteLine("     service pack '" + HostNative.CSharp_IktoHostInfo_getServicePack(info.Ptr) + "', product type '" +
                              HostNative.CSharp_IktoHostInfo_getProductType(info.Ptr) + "', IPv6 '" +
                              HostNative.CSharp_IktoHostInfo_getIpV6Addresses(info.Ptr) + "'");
        }
        // Without an object the host is still asked.
        int c = Call(HostNative.CSharp_getHostInfo(IntPtr.Zero), out msg);
        Client.Expect(c == 0, "host information without an object (" + c + " " + msg + ")");
        Check("initiator name as a managed string", HostNative.CSharp_getInitiatorName(), Initiator);

        // The yes/no questions answer exactly 1 or 0.
        var answers = new List<KeyValuePair<string, Func<IntPtr>>> {
            new KeyValuePair<string, Func<IntPtr>>("administrator rights", HostNative.CSharp_isAdminRightsAvailable),
            new KeyValuePair<string, Func<IntPtr>>("iSCSI configured", HostNative.CSharp_isIscsiConfigured),
            new KeyValuePair<string, Func<IntPtr>>("multipath installed", HostNative.CSharp_isMsMpioInstalled),
            new KeyValuePair<string, Func<IntPtr>>("multipath installable", HostNative.CSharp_supportsInstallingMpio),
            new KeyValuePair<string, Func<IntPtr>>("setup supported", HostNative.CSharp_isSetupSupported),
            new KeyValuePair<string, Func<IntPtr>>("32-bit host", HostNative.CSharp_is32BitOs),
            new KeyValuePair<string, Func<IntPtr>>("reachable portal", () => HostNative.CSharp_isPingable(PortalAddress)),
        };
        var want = new Dictionary<string, int> {
            { "administrator rights", 1 }, { "iSCSI configured", 1 }, { "multipath installed", 0 },
            { "multipath installable", 1 }, { "setup supported", 1 }, { "32-bit host", 0 }, { "reachable portal", 1 },
        };
        foreach (var a in answers)
        {
            int code = Call(a.Value(), out msg);
            Client.Expect(code == want[a.Key], a.Key + " answers " + want[a.Key] + " (" + code + " " + msg + ")");
        }
        c = Call(HostNative.CSharp_dummy(), out msg);
        Client.Expect(c == 0 && msg == "", "dummy answers 0 without a message (" + c + ")");
    }

    static void Adapters()
    {
        string msg;
        using (var adapters = new Owned(HostNative.CSharp_new_IktoHostAdapterVec__SWIG_0(), HostNative.CSharp_delete_IktoHostAdapterVec))
        {
            int code = Call(HostNative.CSharp_getHostAdapters(adapters.Ptr), out msg);
            Client.Expect(code == 0, "host adapters (" + code + " " + msg + ")");
            uint n = HostNative.CSharp_IktoHostAdapterVec_size(adapters.Ptr);
            Client.Expect(n == 3, "three initiator portals on the two adapters carry iSCSI (" + n + ")");
            // An empty element is skipped, not followed.
            HostNative.CSharp_IktoHostAdapterVec_Add(adapters.Ptr, IntPtr.Zero);
            code = Call(HostNative.CSharp_isPingableFrom(adapters.Ptr, PortalAddress), out msg);
            Client.Expect(code == 0, "reachability from every adapter, an empty element among them (" + code + " " + msg + ")");
            for (int i = 0; i < n; ++i)
                using (var a = new Owned(HostNative.CSharp_IktoHostAdapterVec_getitemcopy(adapters.Ptr, i), HostNative.CSharp_delete_IktoHostAdapter))
                {
                    int family = HostNative.CSharp_IktoHostAdapter_getAddrFamily(a.Ptr);
                    string address = HostNative.CSharp_IktoHostAdapter_getAddress(a.Ptr);
                    uint pingable = HostNative.CSharp_IktoHostAdapter_isPingable(a.Ptr);
                    Console.WriteLine("     adapter " + address + " family " + family + " port " +
                                      HostNative.CSharp_IktoHostAdapter_getPort(a.Ptr) + " '" +
                                      HostNative.CSharp_IktoHostAdapter_getDescription(a.Ptr) + "' pingable " + pingable);
                    // IPv4 adapters were asked and reach the portal; IPv6 ones were left alone.
                    Client.Expect(pingable == (family == 2 ? 1u : 0u), "adapter " + address + " pingable flag " + pingable);
                }
            Client.Throws<ArgumentOutOfRangeException>(
                () => Pending.Check(HostNative.CSharp_IktoHostAdapterVec_getitemcopy(adapters.Ptr, (int)n + 1)),
                "an adapter index past the end raises ArgumentOutOfRangeException", e => e.ParamName == "index");
        }
        Client.Throws<ArgumentNullException>(() => Pending.Check(HostNative.CSharp_getHostAdapters(IntPtr.Zero)),
            "adapters into a null collection raise ArgumentNullException",
            e => e.Message.StartsWith("std::vector< std::tr1::shared_ptr< IktoHostAdapter > > & type is null"));
    }

    static void Hbas()
    {
        string msg;
        using (var hbas = new Owned(HostNative.CSharp_new_IktoHostHbaVec__SWIG_0(), HostNative.CSharp_delete_IktoHostHbaVec))
        {
            int code = Call(HostNative.CSharp_getHostHbas(hbas.Ptr), out msg);
            Client.Expect(code == 0, "host bus adapters (" + code + " " + msg + ")");
            var seen = new List<string>();
            Each(hbas.Ptr, HostNative.CSharp_IktoHostHbaVec_size, HostNative.CSharp_IktoHostHbaVec_getitemcopy, HostNative.CSharp_delete_IktoHostHba,
                 (i, h) => seen.Add(HostNative.CSharp_IktoHostHba_getHBAType(h) + ":" + HostNative.CSharp_IktoHostHba_getName(h) +
                                    ":" + HostNative.CSharp_IktoHostHba_getDesc(h)));
            Check("the FC adapter, not the iSCSI one", string.Join(",", seen), "FC:host3:Fibre Channel HBA");
        }
    }

    static void Iscsi()
    {
        string msg;
        int code = Call(HostNative.CSharp_addIscsiTargetPortal(PortalAddress, 3260), out msg);
        Client.Expect(code == 0, "a target portal is added (" + code + " " + msg + ")");
        Client.Throws<ArgumentOutOfRangeException>(() => Pending.Check(HostNative.CSharp_addIscsiTargetPortal(PortalAddress, 70000)),
            "port 70000 raises ArgumentOutOfRangeException", e => e.ParamName == "port");
        Client.Throws<ArgumentOutOfRangeException>(() => Pending.Check(HostNative.CSharp_addIscsiTargetPortal(PortalAddress, -1)),
            "port -1 raises ArgumentOutOfRangeException", e => e.ParamName == "port");
        using (var portals = new Owned(HostNative.CSharp_new_IktoHostTargetPortalVec__SWIG_0(), HostNative.CSharp_delete_IktoHostTargetPortalVec))
        {
            code = Call(HostNative.CSharp_getTargetPortals(portals.Ptr), out msg);
            Client.Expect(code == 0, "target portals (" + code + " " + msg + ")");
            var seen = new List<string>();
            Each(portals.Ptr, HostNative.CSharp_IktoHostTargetPortalVec_size, HostNative.CSharp_IktoHostTargetPortalVec_getitemcopy,
                 HostNative.CSharp_delete_IktoHostTargetPortal,
                 (i, p) => seen.Add(HostNative.CSharp_IktoHostTargetPortal_getAddress(p) + ":" + HostNative.CSharp_IktoHostTargetPortal_getSocket(p) +
                                    " port " + HostNative.CSharp_IktoHostTargetPortal_getInitiatorPortNumber(p)));
            Client.Expect(seen.Exists(s => s.StartsWith(PortalAddress + ":3260 ")), "the added portal is listed: " + string.Join(", ", seen));
        }

        code = Call(HostNative.CSharp_loginTarget(Target, ChapPortal, "chap-user", ChapSecret), out msg);
        Client.Expect(code == 0, "login with CHAP on the simulated initiator (" + code + " " + msg + ")");
        code = Call(HostNative.CSharp_loginTarget("", PortalAddress, "", ""), out msg);
        Client.Expect(code == 10002 && msg == "iSCSI Target Name cannot be empty.", "an empty target name is 10002 (" + code + " " + msg + ")");
        Client.Throws<ArgumentNullException>(() => Pending.Check(HostNative.CSharp_loginTarget(Target, PortalAddress, "u", null)),
            "a null password raises ArgumentNullException", e => e.Message.StartsWith("null wstring"));
        code = Call(HostNative.CSharp_quickConnectTarget(""), out msg);
        Client.Expect(code == 10004 && msg == "iSCSI Target Portal Address cannot be empty.", "an empty portal is 10004 (" + code + " " + msg + ")");
        using (var adapters = new Owned(HostNative.CSharp_new_IktoHostAdapterVec__SWIG_0(), HostNative.CSharp_delete_IktoHostAdapterVec))
        {
            code = Call(HostNative.CSharp_connectTarget(adapters.Ptr, ""), out msg);
            Client.Expect(code == 10004, "connecting to an empty portal is 10004 (" + code + ")");
            code = Call(HostNative.CSharp_getHostAdapters(adapters.Ptr), out msg);
            HostNative.CSharp_IktoHostAdapterVec_Add(adapters.Ptr, IntPtr.Zero);
            code = Call(HostNative.CSharp_connectTarget(adapters.Ptr, PortalAddress), out msg);
            Client.Expect(code == 0, "multipath connect over the host's adapters, an empty element among them (" + code + " " + msg + ")");
        }
        code = Call(HostNative.CSharp_quickConnectTarget(PortalAddress), out msg);
        Client.Expect(code == 0, "quick connect (" + code + " " + msg + ")");
    }

    static void Restart()
    {
        string record = Environment.GetEnvironmentVariable("KTO_HOST_RESTART_RECORD");
        string msg;
        int code = Call(HostNative.CSharp_restartHost(), out msg);
        Client.Expect(code == 0, "restart request (" + code + " " + msg + ")");
        int restarts = File.Exists(record) ? File.ReadAllLines(record).Length : 0;
        Client.Expect(restarts == 1, "the recorder saw one restart (" + restarts + ")");
    }

    // The login's trace line names the target, not the secret.
    static void TracesKeepTheSecret()
    {
        string log = Environment.GetEnvironmentVariable("KTO_HOST_TRACE_LOG");
        if (string.IsNullOrEmpty(log) || !File.Exists(log))
        {
            Client.Expect(false, "the trace log is readable (" + log + ")");
            return;
        }
        string text = File.ReadAllText(log);
        Client.Expect(text.Contains("Attempting to login to the Target: " + Target), "the login was traced");
        Client.Expect(!text.Contains(ChapSecret), "no trace line holds the CHAP secret");
    }
}
