// A managed client of libKTOConfig4.so, written the way the real client binds
// it: its own P/Invoke declarations, the exception and string callbacks
// registered first, every handle released. It discovers the simulated array
// on the test link, edits and validates its settings, configures it, follows
// the configuration to its end, blinks a controller and reads its disks.
// Exit code 0 when every check held.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

static class Native
{
    const string Lib = "KTOConfig4";

    public delegate void ExceptionDelegate(string message);
    public delegate void ArgumentExceptionDelegate(string message, string paramName);
    public delegate string StringDelegate(string text);
    [return: MarshalAs(UnmanagedType.LPWStr)]
    public delegate string WStringDelegate(IntPtr text);

    [DllImport(Lib)] public static extern void SWIGRegisterExceptionCallbacks_KTOLibCS(
        ExceptionDelegate application, ExceptionDelegate arithmetic, ExceptionDelegate divideByZero,
        ExceptionDelegate indexOutOfRange, ExceptionDelegate invalidCast, ExceptionDelegate invalidOperation,
        ExceptionDelegate io, ExceptionDelegate nullReference, ExceptionDelegate outOfMemory,
        ExceptionDelegate overflow, ExceptionDelegate system);
    [DllImport(Lib)] public static extern void SWIGRegisterExceptionArgumentCallbacks_KTOLibCS(
        ArgumentExceptionDelegate argument, ArgumentExceptionDelegate argumentNull,
        ArgumentExceptionDelegate argumentOutOfRange);
    [DllImport(Lib)] public static extern void SWIGRegisterStringCallback_KTOLibCS(StringDelegate cb);
    [DllImport(Lib)] public static extern void SWIGRegisterWStringCallback_KTOLibCS(WStringDelegate cb);

    // ApiResult
    [DllImport(Lib)] public static extern IntPtr CSharp_new_ApiResult();
    [DllImport(Lib)] public static extern void CSharp_delete_ApiResult(IntPtr r);
    [DllImport(Lib)] public static extern int CSharp_ApiResult_resultCode_get(IntPtr r);
    [DllImport(Lib)] public static extern void CSharp_ApiResult_resultCode_set(IntPtr r, int code);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)]
    public static extern string CSharp_ApiResult_resultMsg_get(IntPtr r);
    [DllImport(Lib)] public static extern void CSharp_ApiResult_resultMsg_set(IntPtr r, [MarshalAs(UnmanagedType.LPWStr)] string msg);

    // Discovery
    [DllImport(Lib)] public static extern IntPtr CSharp_getArrays__SWIG_0(IntPtr arrays, ushort mode,
        [MarshalAs(UnmanagedType.LPWStr)] string mac, uint uninitializedOnly, int timeLimit,
        [MarshalAs(UnmanagedType.LPWStr)] string adapter);
    [DllImport(Lib)] public static extern IntPtr CSharp_getArrays__SWIG_3(IntPtr arrays, ushort mode,
        [MarshalAs(UnmanagedType.LPWStr)] string mac);
    [DllImport(Lib)] public static extern IntPtr CSharp_getTarnelControllers__SWIG_0(IntPtr controllers, uint uninitializedOnly,
        [MarshalAs(UnmanagedType.LPWStr)] string adapter);
    [DllImport(Lib)] public static extern IntPtr CSharp_getTarnelControllers__SWIG_2(IntPtr controllers);

    // Collections
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoArrayVec__SWIG_0();
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoArrayVec__SWIG_1(IntPtr other);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoArrayVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoArrayVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoArrayVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoArrayVec_GetRange(IntPtr v, int index, int count);
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoTarnelControllerVec__SWIG_0();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoTarnelControllerVec(IntPtr v);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelControllerVec_Clear(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoTarnelControllerVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoTarnelControllerVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoFaultDomainConfigDataVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoFaultDomainConfigDataVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoFaultDomainConfigDataVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoPortConfigDataVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoPortConfigDataVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoPortConfigDataVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoConfigurationStepListVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoConfigurationStepListVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoConfigurationStepListVec_getitemcopy(IntPtr v, int index);
    [DllImport(Lib)] public static extern IntPtr CSharp_new_IktoDiskInfoVec__SWIG_0();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoDiskInfoVec(IntPtr v);
    [DllImport(Lib)] public static extern uint CSharp_IktoDiskInfoVec_size(IntPtr v);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoDiskInfoVec_getitemcopy(IntPtr v, int index);

    // Array
    [DllImport(Lib)] public static extern void CSharp_delete_IktoArray(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoArray_getArrayId(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoArray_getControllerCount(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoArray_getArrayState(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoArray_getProductVersion(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoArray_getController(IntPtr h, uint index);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoArray_getControllers(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoArray_getHostMac(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoArray_getFaultDomainConfigurationData(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoArray_setLocale(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoArray_getLocale(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoArray_initialize(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoArray_getInitializeStatus(IntPtr h, IntPtr response);

    // Controller
    [DllImport(Lib)] public static extern void CSharp_delete_IktoController(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoTarnelController(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoTarnelController_SWIGSmartPtrUpcast(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoController_getMacAddress(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoController_getSerialNumber(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoController_getServiceTag(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoController_getVersion(IntPtr h);
    [DllImport(Lib)] public static extern ushort CSharp_IktoController_getProductFamily(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoController_getProductVersion(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoController_isInitialized(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoController_getPublicKeyLength(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoController_initialize(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoController_blinkController(IntPtr h, ushort code, IntPtr response);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoController_getDiskInfo(IntPtr h, IntPtr disks);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoTarnelController_getHardwareSn(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoTarnelController_isPrimaryController(IntPtr h);
    [DllImport(Lib)] public static extern ushort CSharp_IktoTarnelController_getControllerIndex(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoTarnelController_getBlinkValue(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoTarnelController_getFaultDomainConfigurationData(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setMgmtIp4Address(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoTarnelController_getMgmtIp4Address(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setEth0Ip4Address(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoTarnelController_getEth0Ip4Address(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setEth0Ip4Netmask(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setEth0Ip4Gateway(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoTarnelController_getEth0Ip4Gateway(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setPrimaryDns(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setSecondaryDns(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setZelName(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoTarnelController_getZelName(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setDomainName(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setPassword(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern void CSharp_IktoTarnelController_setEmailAddress(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);

    // Records and responses
    [DllImport(Lib)] public static extern void CSharp_delete_IktoFaultDomainConfigData(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoFaultDomainConfigData_getFaultDomainID(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoFaultDomainConfigData_getNumberOfPorts(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoFaultDomainConfigData_setIpv4Address(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern void CSharp_IktoFaultDomainConfigData_setIpv4NetMask(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern void CSharp_IktoFaultDomainConfigData_setIpv4Gateway(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoFaultDomainConfigData_getPortConfigurationData(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoPortConfigData(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoPortConfigData_getSlotPortNumber(IntPtr h);
    [DllImport(Lib)] public static extern uint CSharp_IktoPortConfigData_getEmbedded(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_IktoPortConfigData_setIpv4Address(IntPtr h, [MarshalAs(UnmanagedType.LPWStr)] string text);
    [DllImport(Lib)] public static extern IntPtr CSharp_CktoConfigFactory_getConfigurationStatusResponseObj();
    [DllImport(Lib)] public static extern IntPtr CSharp_CktoConfigFactory_getBlinkResponseObj();
    [DllImport(Lib)] public static extern void CSharp_delete_IktoConfigurationStatusResponse(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoConfigurationStatusResponse_getConfigurationStatusResponseCode(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoConfigurationStatusResponse_getOrchestratorState(IntPtr h);
    [DllImport(Lib)] [return: MarshalAs(UnmanagedType.LPWStr)] public static extern string CSharp_IktoConfigurationStatusResponse_getErrorMessage(IntPtr h);
    [DllImport(Lib)] public static extern IntPtr CSharp_IktoConfigurationStatusResponse_getConfigurationStepList(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoConfigurationStepList(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoConfigurationStepList_getStepId(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoConfigurationStepList_getStepStatus(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoBlinkResponse(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoBlinkResponse_getBlinkStatus(IntPtr h);
    [DllImport(Lib)] public static extern void CSharp_delete_IktoDiskInfo(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoDiskInfo_getEnclosureIndex(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoDiskInfo_getEnclosurePosition(IntPtr h);
    [DllImport(Lib)] public static extern int CSharp_IktoDiskInfo_getDiskStatus(IntPtr h);
}

// The binding's side of the callbacks: each records a pending exception that
// is thrown as soon as the native call returns.
static class Pending
{
    [ThreadStatic] static Exception pending;
    static readonly List<Delegate> keepAlive = new List<Delegate>();

    static void Set(Exception e) { if (pending == null) pending = e; }

    public static void Register()
    {
        Native.ExceptionDelegate general = m => Set(new SystemException(m));
        Native.ExceptionDelegate oom = m => Set(new OutOfMemoryException(m));
        Native.ArgumentExceptionDelegate argument = (m, p) => Set(new ArgumentException(m, p));
        Native.ArgumentExceptionDelegate argumentNull = (m, p) => Set(new ArgumentNullException(p, m));
        Native.ArgumentExceptionDelegate argumentOutOfRange = (m, p) => Set(new ArgumentOutOfRangeException(p, m));
        Native.StringDelegate narrow = s => s;
        Native.WStringDelegate wide = p => Marshal.PtrToStringUni(p);
        keepAlive.AddRange(new Delegate[] { general, oom, argument, argumentNull, argumentOutOfRange, narrow, wide });
        Native.SWIGRegisterExceptionCallbacks_KTOLibCS(general, general, general, general, general, general, general,
                                                       general, oom, general, general);
        Native.SWIGRegisterExceptionArgumentCallbacks_KTOLibCS(argument, argumentNull, argumentOutOfRange);
        Native.SWIGRegisterStringCallback_KTOLibCS(narrow);
        Native.SWIGRegisterWStringCallback_KTOLibCS(wide);
    }

    public static T Check<T>(T value) { Check(); return value; }
    public static void Check()
    {
        Exception e = pending;
        pending = null;
        if (e != null) throw e;
    }
}

// A handle or collection with the export that releases it; every one is
// released at the end of its using block, and the client counts them.
sealed class Owned : IDisposable
{
    public static int Live;
    public readonly IntPtr Ptr;
    readonly Action<IntPtr> release;
    public Owned(IntPtr ptr, Action<IntPtr> release)
    {
        if (ptr == IntPtr.Zero) throw new Exception("null handle where an object was expected");
        Ptr = ptr;
        this.release = release;
        ++Live;
    }
    public void Dispose() { release(Ptr); --Live; }
}

static class Client
{
    static int failures;

    internal static void Expect(bool ok, string what)
    {
        Console.WriteLine((ok ? "ok   " : "FAIL ") + what);
        if (!ok) ++failures;
    }

    internal static void Throws<E>(Action call, string what, Func<E, bool> check) where E : Exception
    {
        try
        {
            call();
            Expect(false, what + " (nothing thrown)");
        }
        catch (E e)
        {
            Expect(check(e), what + " [" + e.GetType().Name + ": " + e.Message.Replace("\n", " ") + "]");
        }
    }

    // An ApiResult: its code and message; the record itself is released.
    internal static int Result(IntPtr r, out string message)
    {
        Pending.Check();
        using (var owned = new Owned(r, Native.CSharp_delete_ApiResult))
        {
            message = Pending.Check(Native.CSharp_ApiResult_resultMsg_get(owned.Ptr));
            return Pending.Check(Native.CSharp_ApiResult_resultCode_get(owned.Ptr));
        }
    }

    static Owned Controller(IntPtr tarnel) => new Owned(Pending.Check(Native.CSharp_IktoTarnelController_SWIGSmartPtrUpcast(tarnel)), Native.CSharp_delete_IktoController);

    static void BoundaryErrors()
    {
        using (var r = new Owned(Native.CSharp_new_ApiResult(), Native.CSharp_delete_ApiResult))
        {
            Expect(Native.CSharp_ApiResult_resultCode_get(r.Ptr) == 0, "a new ApiResult has code 0");
            Expect(Native.CSharp_ApiResult_resultMsg_get(r.Ptr) == "", "a new ApiResult has an empty message");
            const string wide = "Gr\u00fc\u00dfe \U0001F600 \u2713";
            Native.CSharp_ApiResult_resultMsg_set(r.Ptr, wide);
            Pending.Check();
            Expect(Native.CSharp_ApiResult_resultMsg_get(r.Ptr) == wide, "text with a surrogate pair comes back unchanged");
            Throws<ArgumentNullException>(() => { Native.CSharp_ApiResult_resultMsg_set(r.Ptr, null); Pending.Check(); },
                "a null string raises ArgumentNullException", e => e.Message.StartsWith("null wstring"));
            Expect(Native.CSharp_ApiResult_resultMsg_get(r.Ptr) == wide, "the message is unchanged after a null string");
            Native.CSharp_ApiResult_resultMsg_set(r.Ptr, "bad \uD800 text");
            Pending.Check();
            Expect(Native.CSharp_ApiResult_resultMsg_get(r.Ptr) == "bad \uFFFD text", "a lone surrogate is taken as U+FFFD");
        }
        using (var arrays = new Owned(Native.CSharp_new_IktoArrayVec__SWIG_0(), Native.CSharp_delete_IktoArrayVec))
        {
            Throws<ArgumentOutOfRangeException>(() => Pending.Check(Native.CSharp_IktoArrayVec_getitemcopy(arrays.Ptr, 0)),
                "an index past the end raises ArgumentOutOfRangeException", e => e.ParamName == "index");
            Throws<ArgumentException>(() => Pending.Check(Native.CSharp_IktoArrayVec_GetRange(arrays.Ptr, 1, 0)),
                "a range past the end raises ArgumentException", e => e.Message.StartsWith("invalid range"));
        }
        Throws<ArgumentNullException>(() => Pending.Check(Native.CSharp_new_IktoArrayVec__SWIG_1(IntPtr.Zero)),
            "a null collection raises ArgumentNullException",
            e => e.Message.StartsWith("std::vector< std::tr1::shared_ptr< IktoArray > > const & type is null"));

        // The discovery exports refuse bad arguments before anything is sent.
        // (Null texts too, so that even a missing collection check sends nothing.)
        Throws<ArgumentNullException>(() => Pending.Check(Native.CSharp_getArrays__SWIG_0(IntPtr.Zero, 11, null, 0, 3, null)),
            "discovery into a null collection raises ArgumentNullException",
            e => e.Message.StartsWith("std::vector< std::tr1::shared_ptr< IktoArray > > & type is null"));
    }

    static int Main(string[] args)
    {
        Pending.Register();
        BoundaryErrors();
        if (args.Length > 0 && args[0] == "--boundary-only") return Finish();

        // Inside the lab only: were these checks missing, they would discover.
        Throws<ArgumentNullException>(() => Pending.Check(Native.CSharp_getTarnelControllers__SWIG_2(IntPtr.Zero)),
            "controller discovery into a null collection raises ArgumentNullException",
            e => e.Message.StartsWith("std::vector< std::tr1::shared_ptr< IktoTarnelController > > & type is null"));
        using (var arrays = new Owned(Native.CSharp_new_IktoArrayVec__SWIG_0(), Native.CSharp_delete_IktoArrayVec))
        {
            Throws<ArgumentNullException>(() => Pending.Check(Native.CSharp_getArrays__SWIG_3(arrays.Ptr, 11, null)),
                "discovery with a null MAC text raises ArgumentNullException", e => e.Message.StartsWith("null wstring"));
            Expect(Native.CSharp_IktoArrayVec_size(arrays.Ptr) == 0, "refused discoveries leave the collection empty");
        }

        // The shortest overloads run with their defaults (time limit 8, every
        // controller, any adapter); the longest one then sets the limit to 3 s,
        // which every later operation of the process uses.
        using (var controllers = new Owned(Native.CSharp_new_IktoTarnelControllerVec__SWIG_0(), Native.CSharp_delete_IktoTarnelControllerVec))
        {
            string msg;
            int code = Result(Native.CSharp_getTarnelControllers__SWIG_2(controllers.Ptr), out msg);
            Expect(code == 0, "controller discovery with the defaults (" + code + " " + msg + ")");
            var serials = new List<string>();
            uint n = Native.CSharp_IktoTarnelControllerVec_size(controllers.Ptr);
            for (int i = 0; i < n; ++i)
                using (var tarnel = new Owned(Native.CSharp_IktoTarnelControllerVec_getitemcopy(controllers.Ptr, i), Native.CSharp_delete_IktoTarnelController))
                    serials.Add(Native.CSharp_IktoTarnelController_getHardwareSn(tarnel.Ptr));
            serials.Sort(StringComparer.Ordinal);
            Expect(string.Join(",", serials) == "SN-MANAGED1-A,SN-MANAGED1-B,SN-MANAGED2-A",
                   "every controller found, the initialised one too: " + string.Join(",", serials));

            Native.CSharp_IktoTarnelControllerVec_Clear(controllers.Ptr);
            // Any non-zero boolean is true.
            code = Result(Native.CSharp_getTarnelControllers__SWIG_0(controllers.Ptr, 2, ""), out msg);
            Expect(code == 0, "controller discovery of the uninitialised ones (" + code + " " + msg + ")");
            n = Native.CSharp_IktoTarnelControllerVec_size(controllers.Ptr);
            Expect(n == 2, "the initialised controller is left out (" + n + ")");
        }
        using (var arrays = new Owned(Native.CSharp_new_IktoArrayVec__SWIG_0(), Native.CSharp_delete_IktoArrayVec))
        {
            string msg;
            int code = Result(Native.CSharp_getArrays__SWIG_3(arrays.Ptr, 11, "02:4b:54:00:30:02"), out msg);
            Expect(code == 0, "discovery of the array holding one MAC, with the defaults (" + code + " " + msg + ")");
            uint count = Pending.Check(Native.CSharp_IktoArrayVec_size(arrays.Ptr));
            Expect(count == 1, "exactly the array holding that MAC (" + count + ")");
            if (count == 1)
                using (var array = new Owned(Native.CSharp_IktoArrayVec_getitemcopy(arrays.Ptr, 0), Native.CSharp_delete_IktoArray))
                    Expect(Native.CSharp_IktoArray_getArrayId(array.Ptr) == "MANAGED1", "its array id");
        }

        using (var arrays = new Owned(Native.CSharp_new_IktoArrayVec__SWIG_0(), Native.CSharp_delete_IktoArrayVec))
        {
            string msg;
            int code = Result(Native.CSharp_getArrays__SWIG_0(arrays.Ptr, 11, "", 1, 3, ""), out msg);
            Expect(code == 0, "discovery succeeds (" + code + " " + msg + ")");
            uint count = Pending.Check(Native.CSharp_IktoArrayVec_size(arrays.Ptr));
            Expect(count == 1, "discovery of the uninitialised arrays finds only MANAGED1 (" + count + ")");
            Throws<ArgumentOutOfRangeException>(() => Pending.Check(Native.CSharp_IktoArrayVec_getitemcopy(arrays.Ptr, (int)count)),
                "an index past the discovered arrays raises ArgumentOutOfRangeException", e => e.ParamName == "index");
            for (int i = 0; i < count; ++i)
                using (var array = new Owned(Native.CSharp_IktoArrayVec_getitemcopy(arrays.Ptr, i), Native.CSharp_delete_IktoArray))
                {
                    if (Native.CSharp_IktoArray_getArrayId(array.Ptr) == "MANAGED1") ConfigureArray(array.Ptr);
                    else Console.WriteLine("     other array " + Native.CSharp_IktoArray_getArrayId(array.Ptr));
                }
        }
        return Finish();
    }

    internal static int Finish()
    {
        Expect(Owned.Live == 0, "every handle was released (" + Owned.Live + " live)");
        Console.WriteLine(failures == 0 ? "managed client: all checks passed" : "managed client: " + failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }

    static readonly string[] Eth0 = { "198.51.100.11", "198.51.100.12" };

    static void ConfigureArray(IntPtr array)
    {
        Expect(Native.CSharp_IktoArray_getControllerCount(array) == 2, "the array holds two controllers");
        Expect(Native.CSharp_IktoArray_getArrayState(array) == 1, "no controller is initialised yet");
        Expect(Native.CSharp_IktoArray_getProductVersion(array) == 11, "product version 11");
        Expect(Native.CSharp_IktoArray_getHostMac(array) == "02:4B:54:00:30:01", "host MAC is the primary's");
        Expect(Native.CSharp_IktoArray_getController(array, 2) == IntPtr.Zero, "getController past the end gives null");
        Native.CSharp_IktoArray_setLocale(array, "de-CH \U0001F600");
        Expect(Native.CSharp_IktoArray_getLocale(array) == "de-CH \U0001F600", "array locale round trip");

        using (var controllers = new Owned(Native.CSharp_IktoArray_getControllers(array), Native.CSharp_delete_IktoTarnelControllerVec))
        {
            uint n = Native.CSharp_IktoTarnelControllerVec_size(controllers.Ptr);
            for (int i = 0; i < n; ++i)
                using (var tarnel = new Owned(Native.CSharp_IktoTarnelControllerVec_getitemcopy(controllers.Ptr, i), Native.CSharp_delete_IktoTarnelController))
                using (var ctl = Controller(tarnel.Ptr))
                {
                    string sn = Native.CSharp_IktoTarnelController_getHardwareSn(tarnel.Ptr);
                    Console.WriteLine("     controller " + Native.CSharp_IktoController_getMacAddress(ctl.Ptr) + " " + sn +
                                      " version " + Native.CSharp_IktoController_getVersion(ctl.Ptr));
                    Expect(Native.CSharp_IktoController_getServiceTag(ctl.Ptr) == "MANAGED1", "service tag");
                    Expect(Native.CSharp_IktoController_getSerialNumber(ctl.Ptr) == sn, "serial number equals hardware serial");
                    Expect(Native.CSharp_IktoController_getProductFamily(ctl.Ptr) == 2, "product family (16-bit)");
                    Expect(Native.CSharp_IktoController_getProductVersion(ctl.Ptr) == 11, "product version");
                    Expect(Native.CSharp_IktoController_isInitialized(ctl.Ptr) == 0, "not initialised");
                    Expect(Native.CSharp_IktoController_getPublicKeyLength(ctl.Ptr) > 0, "a public key was discovered");
                    Expect(Native.CSharp_IktoTarnelController_getControllerIndex(tarnel.Ptr) == 65535, "no controller index");
                    WalkFaultDomains(tarnel.Ptr, i);

                    Native.CSharp_IktoTarnelController_setMgmtIp4Address(tarnel.Ptr, "198.51.100.10");
                    Native.CSharp_IktoTarnelController_setEth0Ip4Address(tarnel.Ptr, Eth0[i]);
                    Native.CSharp_IktoTarnelController_setEth0Ip4Netmask(tarnel.Ptr, "255.255.255.0");
                    Native.CSharp_IktoTarnelController_setEth0Ip4Gateway(tarnel.Ptr, "198.51.100.1");
                    Native.CSharp_IktoTarnelController_setPrimaryDns(tarnel.Ptr, "198.51.100.2");
                    Native.CSharp_IktoTarnelController_setSecondaryDns(tarnel.Ptr, "198.51.100.3");
                    Native.CSharp_IktoTarnelController_setZelName(tarnel.Ptr, "managed-array");
                    Native.CSharp_IktoTarnelController_setDomainName(tarnel.Ptr, "lab.example");
                    Native.CSharp_IktoTarnelController_setEmailAddress(tarnel.Ptr, "admin@lab.example");
                    Native.CSharp_IktoTarnelController_setPassword(tarnel.Ptr, "Adm1n-Secret");
                    Pending.Check();
                    Expect(Native.CSharp_IktoTarnelController_getEth0Ip4Address(tarnel.Ptr) == Eth0[i], "Eth0 address set");
                    Expect(Native.CSharp_IktoTarnelController_getZelName(tarnel.Ptr) == "managed-array", "system name set");
                    Throws<ArgumentNullException>(() => { Native.CSharp_IktoTarnelController_setZelName(tarnel.Ptr, null); Pending.Check(); },
                        "a null name raises ArgumentNullException", e => e.Message.StartsWith("null wstring"));
                    Expect(Native.CSharp_IktoTarnelController_getZelName(tarnel.Ptr) == "managed-array", "the name is unchanged after a null one");
                    Native.CSharp_IktoTarnelController_setZelName(tarnel.Ptr, "array\uD83D");
                    Pending.Check();
                    Expect(Native.CSharp_IktoTarnelController_getZelName(tarnel.Ptr) == "array\uFFFD",
                        "a name ending in half a surrogate pair is taken with U+FFFD");
                    Native.CSharp_IktoTarnelController_setZelName(tarnel.Ptr, "managed-array");
                    Pending.Check();
                }

            // One invalid setting: the configuration is refused before anything is sent.
            using (var first = new Owned(Native.CSharp_IktoTarnelControllerVec_getitemcopy(controllers.Ptr, 0), Native.CSharp_delete_IktoTarnelController))
            using (var ctl = Controller(first.Ptr))
            {
                string sn = Native.CSharp_IktoTarnelController_getHardwareSn(first.Ptr);
                Native.CSharp_IktoTarnelController_setEth0Ip4Netmask(first.Ptr, "255.0.255.0");
                string msg;
                int code = Result(Native.CSharp_IktoController_initialize(ctl.Ptr), out msg);
                Expect(code == 1025, "an invalid netmask is refused with 1025 (" + code + ")");
                Expect(msg == "Invalid Netmask IP[255.0.255.0] for controller " + sn, "with the table text: " + msg);
                Native.CSharp_IktoTarnelController_setEth0Ip4Netmask(first.Ptr, "255.255.255.0");
            }
        }

        using (var merged = new Owned(Native.CSharp_IktoArray_getFaultDomainConfigurationData(array), Native.CSharp_delete_IktoFaultDomainConfigDataVec))
        {
            uint n = Native.CSharp_IktoFaultDomainConfigDataVec_size(merged.Ptr);
            Expect(n == 2, "the array shows two merged fault domains (" + n + ")");
            for (int i = 0; i < n; ++i)
                using (var fd = new Owned(Native.CSharp_IktoFaultDomainConfigDataVec_getitemcopy(merged.Ptr, i), Native.CSharp_delete_IktoFaultDomainConfigData))
                {
                    Expect(Native.CSharp_IktoFaultDomainConfigData_getNumberOfPorts(fd.Ptr) == 4, "a merged fault domain holds both controllers' ports");
                    Native.CSharp_IktoFaultDomainConfigData_setIpv4Address(fd.Ptr, "10.30." + (i + 1) + ".1");
                    Native.CSharp_IktoFaultDomainConfigData_setIpv4NetMask(fd.Ptr, "255.255.255.0");
                    Native.CSharp_IktoFaultDomainConfigData_setIpv4Gateway(fd.Ptr, "10.30." + (i + 1) + ".254");
                    Pending.Check();
                }
        }

        string initMsg;
        int initCode = Result(Native.CSharp_IktoArray_initialize(array), out initMsg);
        Expect(initCode == 0, "the array's configuration is accepted (" + initCode + " " + initMsg + ")");
        if (initCode == 0) FollowConfiguration(array);
        CheckWhatTheControllerReceived();

        using (var tarnel = new Owned(Native.CSharp_IktoArray_getController(array, 0), Native.CSharp_delete_IktoTarnelController))
        using (var ctl = Controller(tarnel.Ptr))
        {
            BlinkAndDisks(ctl.Ptr);
        }
    }

    static void WalkFaultDomains(IntPtr tarnel, int controllerIndex)
    {
        using (var fds = new Owned(Native.CSharp_IktoTarnelController_getFaultDomainConfigurationData(tarnel), Native.CSharp_delete_IktoFaultDomainConfigDataVec))
        {
            uint n = Native.CSharp_IktoFaultDomainConfigDataVec_size(fds.Ptr);
            Expect(n == 2, "controller " + controllerIndex + " has two fault domains");
            for (int i = 0; i < n; ++i)
                using (var fd = new Owned(Native.CSharp_IktoFaultDomainConfigDataVec_getitemcopy(fds.Ptr, i), Native.CSharp_delete_IktoFaultDomainConfigData))
                using (var ports = new Owned(Native.CSharp_IktoFaultDomainConfigData_getPortConfigurationData(fd.Ptr), Native.CSharp_delete_IktoPortConfigDataVec))
                {
                    Expect(Native.CSharp_IktoFaultDomainConfigData_getFaultDomainID(fd.Ptr) == i + 1, "fault domain id " + (i + 1));
                    uint np = Native.CSharp_IktoPortConfigDataVec_size(ports.Ptr);
                    Expect(np == 2, "two ports in fault domain " + (i + 1));
                    for (int p = 0; p < np; ++p)
                        using (var port = new Owned(Native.CSharp_IktoPortConfigDataVec_getitemcopy(ports.Ptr, p), Native.CSharp_delete_IktoPortConfigData))
                            Expect(Native.CSharp_IktoPortConfigData_getEmbedded(port.Ptr) == 1, "port " + Native.CSharp_IktoPortConfigData_getSlotPortNumber(port.Ptr) + " is embedded");
                }
        }
    }

    static void FollowConfiguration(IntPtr array)
    {
        // Without a response object the query still runs; its answer is dropped.
        string first;
        ++statusQueries;
        int firstCode = Result(Native.CSharp_IktoArray_getInitializeStatus(array, IntPtr.Zero), out first);
        Expect(firstCode == 0, "a status poll without a response object (" + firstCode + " " + first + ")");

        // The response handle is a caller-owned shared pointer the export fills.
        using (var response = new Owned(Native.CSharp_CktoConfigFactory_getConfigurationStatusResponseObj(), Native.CSharp_delete_IktoConfigurationStatusResponse))
        {
            for (int poll = 1; poll <= 20; ++poll)
            {
                string msg;
                ++statusQueries;
                int code = Result(Native.CSharp_IktoArray_getInitializeStatus(array, response.Ptr), out msg);
                Expect(code == 0, "status poll " + poll + " (" + code + " " + msg + ")");
                if (code != 0) return;
                int state = Native.CSharp_IktoConfigurationStatusResponse_getOrchestratorState(response.Ptr);
                int status = Native.CSharp_IktoConfigurationStatusResponse_getConfigurationStatusResponseCode(response.Ptr);
                var steps = new List<string>();
                bool allDone = true;
                using (var list = new Owned(Native.CSharp_IktoConfigurationStatusResponse_getConfigurationStepList(response.Ptr), Native.CSharp_delete_IktoConfigurationStepListVec))
                {
                    uint n = Native.CSharp_IktoConfigurationStepListVec_size(list.Ptr);
                    for (int i = 0; i < n; ++i)
                        using (var step = new Owned(Native.CSharp_IktoConfigurationStepListVec_getitemcopy(list.Ptr, i), Native.CSharp_delete_IktoConfigurationStepList))
                        {
                            int st = Native.CSharp_IktoConfigurationStepList_getStepStatus(step.Ptr);
                            steps.Add(Native.CSharp_IktoConfigurationStepList_getStepId(step.Ptr) + ":" + st);
                            allDone &= st == 2;
                        }
                    allDone &= n == 3;
                }
                Console.WriteLine("     poll " + poll + ": status " + status + " state " + state + " steps " + string.Join(" ", steps));
                if (state == 2)
                {
                    Expect(allDone && status == 0, "configuration done with every step done");
                    Expect(Native.CSharp_IktoConfigurationStatusResponse_getErrorMessage(response.Ptr) == "", "no error text");
                    return;
                }
            }
            Expect(false, "configuration finished within 20 polls");
        }
    }

    // The simulator's record of every request: exactly one setup request (the
    // refused configuration sent nothing), addressed to the primary, which is
    // in canister 0 and so carries its partner's Eth0 settings as its own and
    // its own as the peer's; the password decrypts with the controller's key.
    static int statusQueries;

    static void CheckWhatTheControllerReceived()
    {
        string path = Environment.GetEnvironmentVariable("KTO_CTRLSIM_RECORD");
        if (string.IsNullOrEmpty(path) || !System.IO.File.Exists(path))
        {
            Expect(false, "the simulator's request record is readable (" + path + ")");
            return;
        }
        var setups = new List<string>();
        int flawed = 0, polls = 0;
        foreach (string line in System.IO.File.ReadAllLines(path))
        {
            if (!line.Contains("\"problems\":[]")) ++flawed;
            if (line.Contains("\"op\":\"setup\"")) setups.Add(line);
            if (line.Contains("\"op\":\"poll\"")) ++polls;
        }
        Expect(flawed == 0, "every request is well formed (" + flawed + " with problems)");
        Expect(setups.Count == 1, "exactly one setup request was sent (" + setups.Count + ")");
        Expect(polls == statusQueries, "one poll request per status query, with or without a response object (" + polls + " of " + statusQueries + ")");
        if (setups.Count != 1) return;
        string setup = setups[0];
        foreach (string field in new[] {
                     "\"dst\":\"02:4b:54:00:30:01\"", "\"eth0Ip4\":\"198.51.100.12\"", "\"peerEth0Ip4\":\"198.51.100.11\"",
                     "\"eth0Netmask\":\"255.255.255.0\"", "\"mgmtIp4\":\"198.51.100.10\"", "\"systemName\":\"managed-array\"",
                     "\"domainName\":\"lab.example\"", "\"email\":\"admin@lab.example\"", "\"password\":\"Adm1n-Secret\"" })
            Expect(setup.Contains(field), "the setup request carries " + field);
    }

    static void BlinkAndDisks(IntPtr ctl)
    {
        using (var blink = new Owned(Native.CSharp_CktoConfigFactory_getBlinkResponseObj(), Native.CSharp_delete_IktoBlinkResponse))
        {
            string msg;
            int code = Result(Native.CSharp_IktoController_blinkController(ctl, 1, blink.Ptr), out msg);
            Expect(code == 0, "blink on (" + code + " " + msg + ")");
            Expect(Native.CSharp_IktoBlinkResponse_getBlinkStatus(blink.Ptr) == 1, "blink status echoes the request");
            code = Result(Native.CSharp_IktoController_blinkController(ctl, 0, IntPtr.Zero), out msg);
            Expect(code == 0, "blink off without a response object (" + code + ")");
            code = Result(Native.CSharp_IktoController_blinkController(ctl, 3, blink.Ptr), out msg);
            Expect(code == 1017 && msg == "Invalid blink request code.", "blink code 3 is refused with 1017 (" + code + ")");
        }
        using (var disks = new Owned(Native.CSharp_new_IktoDiskInfoVec__SWIG_0(), Native.CSharp_delete_IktoDiskInfoVec))
        {
            string msg;
            int code = Result(Native.CSharp_IktoController_getDiskInfo(ctl, disks.Ptr), out msg);
            Expect(code == 0, "disk information (" + code + " " + msg + ")");
            uint n = Native.CSharp_IktoDiskInfoVec_size(disks.Ptr);
            Expect(n == 4, "four disks (" + n + ")");
            for (int i = 0; i < n; ++i)
                using (var d = new Owned(Native.CSharp_IktoDiskInfoVec_getitemcopy(disks.Ptr, i), Native.CSharp_delete_IktoDiskInfo))
                    Expect(Native.CSharp_IktoDiskInfo_getEnclosurePosition(d.Ptr) == i && Native.CSharp_IktoDiskInfo_getDiskStatus(d.Ptr) == (i == 3 ? 5 : 0),
                           "disk " + i + " position and status");
            Throws<ArgumentNullException>(() => Pending.Check(Native.CSharp_IktoController_getDiskInfo(ctl, IntPtr.Zero)),
                "a null disk collection raises ArgumentNullException",
                e => e.Message.StartsWith("std::vector< std::tr1::shared_ptr< IktoDiskInfo > > & type is null"));
        }
    }
}
