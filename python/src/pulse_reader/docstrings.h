/*
 * Holds the constant doc strings given to the extension's callables; kMergePulseFilesDoc, for
 * example, is placed in the PyMethodDef of merge_pulse_files. Each is an inline constexpr char
 * array, so every file that includes this header shares one definition.
 */
#pragma once

// Internal doc strings of every public callable: the text signature line,
// "--", an empty line, then the docstring proper (empty for some). The
// interpreter splits them into `__text_signature__` and `__doc__`.

namespace vek::python {

// The signature has no $self because it describes calling the class itself; the docstring proper
// is the single line after the blank line.
inline constexpr const char kPulseReaderDoc[] =
    "PulseReader(file_name, pulse_filter=None, pulse_filter_kwargs=None)\n--\n\n"
    "Pulses.bin reader";

// The string ends right after the blank line, so the docstring proper is empty and only the
// signature is exposed.
inline constexpr const char kPulseFilterDoc[] = "PulseFilter(**kwargs)\n--\n\n";

inline constexpr const char kMergePulseFilesDoc[] =
    "merge_pulse_files(file_names, new_file_name)\n--\n\n";

inline constexpr const char kCloseDoc[] = "close($self)\n--\n\nClose the pulses.bin file";

// The leading $self marks the bound receiver, which the interpreter leaves out of the signature it
// shows for a bound method.
inline constexpr const char kEnterDoc[] = "__enter__($self)\n--\n\n";

inline constexpr const char kExitDoc[] =
    "__exit__($self, _exc_type, _exc_value, _traceback)\n--\n\n";

// A raw string literal keeps the Markdown-style headings, newlines and backticks without escapes;
// the closing delimiter follows the code fence directly, so the text has no trailing newline.
inline constexpr const char kGetAllRecordsDoc[] = R"doc(get_all_records($self, aperture_index)
--

Get all formatted pulse records for a specific aperture index

# Arguments
* `aperture_index` - The index of the aperture to get the formatted pulse records for

# Returns
A pandas DataFrame containing the formatted pulse records for the specified aperture index

# Examples
```python
from vek_pulse_reader import PulseReader

reader = PulseReader("path/to/pulses.bin")
records = reader.get_all_records(0)
```)doc";

// The signature must stay on the first line, ending in ")" directly followed by the "--" line, or
// the interpreter will not split it off as __text_signature__.
inline constexpr const char kGetPulsesDoc[] =
    R"doc(get_pulses($self, aperture_index, include_aperture_index=True, pulse_filter=None, pulse_filter_kwargs=None)
--

Get the pulse records for a specific aperture index

# Arguments
* `aperture_index` - The index of the aperture to get the pulse records for
* `include_aperture_index` - Whether to include the aperture index in the DataFrame
# * `pulse_filter_kwargs` - Optional keyword arguments for the pulse filter
 (e.g., min_dur_f, min_dur_s, max_dur_s, min_snr, min_intensity, etc.)
 See the PulseFilter class for more details.

# Returns
A pandas DataFrame containing the pulse records for the specified aperture index.
The index of each pulse corresponds to the position of that pulses's record in the
full set of records for the specified aperture, including non-pulse records.

# Examples
```python
from vek_pulse_reader import PulseReader

reader = PulseReader("path/to/pulses.bin")
pulses = reader.get_pulses(0)
```)doc";

// The default shown here only documents the call: copy_apertures_method.cpp applies false itself
// when the third argument is absent.
inline constexpr const char kCopyAperturesToNewFileDoc[] =
    R"doc(copy_apertures_to_new_file($self, apertures, file_name, ignore_missing_apertures=False)
--

Copy the specified apertures to a new file

# Arguments
* `apertures` - A list of aperture indices to copy
* `file_name` - The name of the new file to create
* `ignore_missing_apertures` - Whether to ignore missing apertures

# Returns
A new file containing the specified apertures.

# Examples
```python
from vek_pulse_reader import PulseReader

reader = PulseReader("path/to/pulses.bin")
reader.copy_apertures_to_new_file([0, 1], "new_pulses.bin")
```

```python
from vek_pulse_reader import PulseReader

reader = PulseReader("path/to/pulses.bin")
reader.copy_apertures_to_new_file([0, 1], "new_pulses.bin", ignore_missing_apertures=True)
```)doc";

}  // namespace vek::python
