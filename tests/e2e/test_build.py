"""The build configures from a clone reached through a symbolic link, as from the clone itself."""
from conftest import REPO, configure_linux_build


def test_configures_with_the_current_folder_a_symbolic_link_to_the_clone(tmp_path):
    link = tmp_path / "via-link"
    link.symlink_to(REPO, target_is_directory=True)
    # The shell's current folder is the link: CMake spells the files it includes through it.
    configured = configure_linux_build(tmp_path / "build", cwd=link, env={"PWD": str(link)})
    assert configured.returncode == 0, configured.stderr
