// Prints what a compiled C# assembly declares for native code, one line each,
// for check_csharp_sketch.py to hold against the C header:
//   import <ordinal> <calling convention> <name> <return> | <parameter> ...
//   delegate <name> <calling convention> <return> | <parameter> ...
// A parameter is its type's name ("&" for ref and out), ":LPUTF8Str" when it
// is marshalled so.
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;

static class CSharpDeclarations
{
    static string Describe(ParameterInfo parameter)
    {
        var text = parameter.ParameterType.Name;
        var marshal = parameter.GetCustomAttributes(typeof(MarshalAsAttribute), false)
                          .Cast<MarshalAsAttribute>().FirstOrDefault();
        if (marshal != null) text += ":" + marshal.Value;
        return text;
    }

    static string Signature(MethodInfo method)
    {
        return method.ReturnType.Name + " |" +
               string.Concat(method.GetParameters().Select(p => " " + Describe(p)));
    }

    static int Main(string[] arguments)
    {
        var assembly = Assembly.LoadFrom(arguments[0]);
        const BindingFlags all = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static |
                                 BindingFlags.Instance | BindingFlags.DeclaredOnly;
        foreach (var type in assembly.GetTypes())
        {
            if (typeof(Delegate).IsAssignableFrom(type))
            {
                var pointer = type.GetCustomAttributes(typeof(UnmanagedFunctionPointerAttribute), false)
                                  .Cast<UnmanagedFunctionPointerAttribute>().FirstOrDefault();
                Console.WriteLine("delegate {0} {1} {2}", type.Name,
                                  pointer == null ? "none" : pointer.CallingConvention.ToString(),
                                  Signature(type.GetMethod("Invoke")));
                continue;
            }
            foreach (var method in type.GetMethods(all))
            {
                var import = method.GetCustomAttributes(typeof(DllImportAttribute), false)
                                 .Cast<DllImportAttribute>().FirstOrDefault();
                if (import == null || import.Value != "PagorinA.dll") continue;
                var entry = import.EntryPoint ?? method.Name;
                Console.WriteLine("import {0} {1} {2} {3}", entry.TrimStart('#'), import.CallingConvention,
                                  method.Name, Signature(method));
            }
        }
        return 0;
    }
}
