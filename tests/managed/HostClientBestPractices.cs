// The managed client's host part over the best-practice document: the
// blacklisted drivers and required hot fixes of a copy of the example
// document, its analysis, and the one entry of the run's own settings tree
// applied.
using System;
using System.Runtime.InteropServices;

static partial class HostNative
{
    [DllImport(Lib)] public static extern IntPtr CSharp_getHotFixes(IntPtr hotFixes, [MarshalAs(UnmanagedType.LPWStr)] string path);
    [DllImport(Lib)] public static extern IntPtr CSharp_getBlackListedDrivers(IntPtr drivers, [MarshalAs(UnmanagedType.LPWStr)] string path);
    [DllImport(Lib)] public static extern IntPtr CSharp_getBestPracticeRunResults__SWIG_1(IntPtr list, [MarshalAs(UnmanagedType.LPWStr)] string path);
    [DllImport(Lib)] public static extern IntPtr CSharp_applyHostBestPractices__SWIG_0(IntPtr list, uint selective);
}

static partial class HostClient
{
    // The entry run-host-client adds to the document copy.
    const string TestSetting = "Managed client test setting";

    static partial void BestPracticeParts(string document)
    {
        DriversAndHotFixes(document);
        BestPractices(document);
    }

    static void DriversAndHotFixes(string document)
    {
        string msg;
        using (var drivers = new Owned(HostNative.CSharp_new_IktoHostDriversVec__SWIG_0(), HostNative.CSharp_delete_IktoHostDriversVec))
        {
            int code = Call(HostNative.CSharp_getBlackListedDrivers(drivers.Ptr, document), out msg);
            Client.Expect(code == 0, "blacklisted drivers (" + code + " " + msg + ")");
            uint n = Each(drivers.Ptr, HostNative.CSharp_IktoHostDriversVec_size, HostNative.CSharp_IktoHostDriversVec_getitemcopy,
                          HostNative.CSharp_delete_IktoHostDrivers,
                          (i, d) => Console.WriteLine("     blacklisted driver " + HostNative.CSharp_IktoHostDrivers_getName(d) + " " +
                                                      HostNative.CSharp_IktoHostDrivers_getVersion(d) + " at " + HostNative.CSharp_IktoHostDrivers_getPath(d) +
                                                      " (" + HostNative.CSharp_IktoHostDrivers_getOS(d) + ", " + HostNative.CSharp_IktoHostDrivers_getPlatform(d) + ")"));
            Client.Expect(n >= 1, "the profile's blacklisted driver is reported (" + n + ")");
        }
        using (var fixes = new Owned(HostNative.CSharp_new_IktoHostHotFixesVec__SWIG_0(), HostNative.CSharp_delete_IktoHostHotFixesVec))
        {
            int code = Call(HostNative.CSharp_getHotFixes(fixes.Ptr, document), out msg);
            Client.Expect(code == 0, "required hot fixes (" + code + " " + msg + ")");
            Each(fixes.Ptr, HostNative.CSharp_IktoHostHotFixesVec_size, HostNative.CSharp_IktoHostHotFixesVec_getitemcopy,
                 HostNative.CSharp_delete_IktoHostHotFixes,
                 (i, f) => Console.WriteLine("     missing hot fix " + HostNative.CSharp_IktoHostHotFixes_getId(f) + " " +
                                             HostNative.CSharp_IktoHostHotFixes_getDescription(f) + " (" + HostNative.CSharp_IktoHostHotFixes_getOs(f) + ")"));
        }
        Client.Throws<ArgumentNullException>(() => Pending.Check(HostNative.CSharp_getHotFixes(IntPtr.Zero, document)),
            "hot fixes into a null collection raise ArgumentNullException",
            e => e.Message.StartsWith("std::vector< std::tr1::shared_ptr< IktoHostHotFixes > > & type is null"));
    }

    static void BestPractices(string document)
    {
        string msg;
        using (var list = new Owned(HostNative.CSharp_new_IktoBestPracticesVec__SWIG_0(), HostNative.CSharp_delete_IktoBestPracticesVec))
        {
            int code = Call(HostNative.CSharp_getBestPracticeRunResults__SWIG_1(list.Ptr, document), out msg);
            Client.Expect(code == 0, "best-practice analysis of the document copy (" + code + " " + msg + ")");
            uint n = HostNative.CSharp_IktoBestPracticesVec_size(list.Ptr);
            Client.Expect(n > 0, "the analysis lists best practices (" + n + ")");
            // Only the test's own setting is applied: it lives in the run's settings tree.
            int selected = -1;
            for (int i = 0; i < n; ++i)
                using (var bp = new Owned(HostNative.CSharp_IktoBestPracticesVec_getitemcopy(list.Ptr, i), HostNative.CSharp_delete_IktoBestPractices))
                {
                    string caption = HostNative.CSharp_IktoBestPractices_getCaption(bp.Ptr);
                    uint needs = HostNative.CSharp_IktoBestPractices_needsChange(bp.Ptr);
                    Console.WriteLine("     best practice '" + caption + "' now '" +
                                      HostNative.CSharp_IktoBestPractices_getOriginalValue(bp.Ptr) + "' wants '" +
                                      HostNative.CSharp_IktoBestPractices_getAcceptableValue(bp.Ptr) + "' needs change " + needs);
                    Client.Expect(needs <= 1, "needsChange is 0 or 1");
                    if (caption == TestSetting)
                    {
                        selected = i;
                        Client.Expect(needs == 1, "the unset test setting needs a change");
                        HostNative.CSharp_IktoBestPractices_applyChange(bp.Ptr, 7);  // any non-zero value selects it
                        Pending.Check();
                    }
                }
            Client.Expect(selected >= 0, "the test's own setting is among the analysed best practices");
            code = Call(HostNative.CSharp_applyHostBestPractices__SWIG_0(list.Ptr, 1), out msg);
            Client.Expect(code == 0, "the selected best practice is applied (" + code + " " + msg + ")");
            if (selected >= 0)
                using (var bp = new Owned(HostNative.CSharp_IktoBestPracticesVec_getitemcopy(list.Ptr, selected), HostNative.CSharp_delete_IktoBestPractices))
                    Client.Expect(HostNative.CSharp_IktoBestPractices_getFailedToApply(bp.Ptr) == 0,
                                  "it did not fail (" + HostNative.CSharp_IktoBestPractices_getFailedToApplyReason(bp.Ptr) + ")");
        }
        // A second analysis finds the applied setting in place.
        using (var list = new Owned(HostNative.CSharp_new_IktoBestPracticesVec__SWIG_0(), HostNative.CSharp_delete_IktoBestPracticesVec))
        {
            int code = Call(HostNative.CSharp_getBestPracticeRunResults__SWIG_1(list.Ptr, document), out msg);
            bool settled = false;
            Each(list.Ptr, HostNative.CSharp_IktoBestPracticesVec_size, HostNative.CSharp_IktoBestPracticesVec_getitemcopy,
                 HostNative.CSharp_delete_IktoBestPractices, (i, bp) => {
                     if (HostNative.CSharp_IktoBestPractices_getCaption(bp) == TestSetting)
                         settled = HostNative.CSharp_IktoBestPractices_needsChange(bp) == 0;
                 });
            Client.Expect(code == 0 && settled, "after applying, the test setting needs no change (" + code + " " + msg + ")");
        }
        using (var bp = new Owned(HostNative.CSharp_CktoHostFactory_getBestPracticeObj(), HostNative.CSharp_delete_IktoBestPractices))
            Client.Expect(HostNative.CSharp_IktoBestPractices_needsChange(bp.Ptr) == 0, "a fresh best practice needs no change");
        Client.Throws<ArgumentNullException>(() => Pending.Check(HostNative.CSharp_applyHostBestPractices__SWIG_0(IntPtr.Zero, 0)),
            "applying a null collection raises ArgumentNullException",
            e => e.Message.StartsWith("std::vector< std::tr1::shared_ptr< IktoBestPractices > > & type is null"));
    }
}
