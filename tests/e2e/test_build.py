"""The build configures from a clone reached through a symbolic link, as from the clone itself."""
import os
import subprocess

from conftest import DEPS, REPO


def test_configures_with_the_current_folder_a_symbolic_link_to_the_clone(tmp_path):
    link = tmp_path / "via-link"
    link.symlink_to(REPO, target_is_directory=True)
    # The shell's current folder is the link: CMake spells the files it includes through it.
    configured = subprocess.run(["cmake", "-S", str(REPO), "-B", str(tmp_path / "build"), "-G", "Ninja",
                                 "--toolchain", str(REPO / "cmake" / "linux-i386.cmake")],
                                cwd=link, env={**os.environ, "PWD": str(link), "MOVRIK_DEPS": str(DEPS)},
                                capture_output=True, text=True)
    assert configured.returncode == 0, configured.stderr
