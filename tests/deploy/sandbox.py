# SPDX-License-Identifier: Apache-2.0
"""A private root for deployment tests: the machine's own file system seen
through an overlay whose writes land in a tmpfs, in a mount namespace of our
own. A real package install, real accounts and a real sshd run there, and the
machine itself is left as it was: its sshd service, /etc, /var/log and dpkg
database are never touched.
"""
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
CLONE_NEWNS = 0x00020000


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def as_user(user="certificate-decoder"):
    """The start of a command line that runs the rest as `user`, with its
    groups, as sshd starts its principals command."""
    return ["setpriv", f"--reuid={user}", f"--regid={user}", "--init-groups"]


def run(*argv, **kwargs):
    return subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, **kwargs)


def make_package(build_dir, out_dir):
    """The package as tools/build-package makes it from the sources that
    `build_dir` was configured from; returns the path of the tool's .deb."""
    src = None
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                src = line.split("=", 1)[1].strip()
    if src is None:
        raise SystemExit(f"{build_dir}: no CMAKE_HOME_DIRECTORY in CMakeCache.txt")
    log = os.path.join(out_dir, "build-package.log")
    with open(log, "w") as f:
        done = subprocess.run([os.path.join(src, "tools", "build-package"), out_dir],
                              stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        with open(log) as f:
            raise SystemExit(f"tools/build-package failed:\n{f.read()}")
    debs = [n for n in os.listdir(out_dir) if n.startswith("certificate-decoder_") and n.endswith(".deb")]
    if len(debs) != 1:
        raise SystemExit(f"tools/build-package made {os.listdir(out_dir)}")
    return os.path.join(out_dir, debs[0])


def clear_accounts(names, packages=("certificate-decoder",)):
    """Inside the private root: takes away what the machine itself has of
    the accounts and packages a test makes, so that the test meets the same
    start on every machine (one where the package was installed, or purged
    and its account kept, or with users of these names). Only the overlay
    changes; the machine's /etc/passwd and dpkg database stay as they are."""
    for package in packages:
        status = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", package], stdin=subprocess.DEVNULL,
                                capture_output=True).stdout.decode()
        if status[:2] not in ("", "un"):
            run("dpkg", "--no-triggers", "--purge", package, stdout=subprocess.DEVNULL)
    shutil.rmtree("/etc/certificate-decoder", ignore_errors=True)
    for name in names:
        for db, remove in (("passwd", ["userdel", "--force", "--remove"]), ("group", ["groupdel"])):
            if known(db, name):
                # A home goes too: the test's own user of that name makes
                # one. userdel may complain of a home that is missing.
                subprocess.run([*remove, name], stdin=subprocess.DEVNULL, capture_output=True)
                if known(db, name):
                    raise SystemExit(f"{name} is still in {db} after {remove[0]}")


def known(db, name):
    return subprocess.run(["getent", db, name], stdin=subprocess.DEVNULL, capture_output=True).returncode == 0


def need_root():
    if os.geteuid() != 0:
        skip("needs root, for a mount namespace, a package install and sshd")


def contained(argv):
    """Runs argv (a script that calls enter()) and returns its exit status,
    then removes what it left in the machine's /tmp: the package and the
    empty folder its private root was mounted on."""
    base = tempfile.mkdtemp(prefix="cd-deploy-")
    try:
        return subprocess.run(argv + [base], stdin=subprocess.DEVNULL).returncode
    finally:
        shutil.rmtree(base, ignore_errors=True)


def enter(base, files):
    """Moves this process into a private root mounted on the empty folder
    `base`, with `files` copied to its /tmp/in. Skips (exit 77) where the
    machine refuses namespaces or mounts. Returns the path of the copies
    inside."""
    need_root()
    for tool in ("sshd", "ssh", "ssh-keygen", "setfacl", "logrotate", "setpriv", "dpkg"):
        if shutil.which(tool) is None and not os.path.exists(f"/usr/sbin/{tool}"):
            skip(f"{tool} is not installed (tools/install-deps test)")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        skip(f"unshare(CLONE_NEWNS): {os.strerror(ctypes.get_errno())}")
    try:
        run("mount", "--make-rprivate", "/")
        run("mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", base)
        for d in ("upper", "work", "root"):
            os.mkdir(os.path.join(base, d))
        root = os.path.join(base, "root")
        run("mount", "-t", "overlay", "overlay", "-o",
            f"lowerdir=/,upperdir={base}/upper,workdir={base}/work", root)
    except subprocess.CalledProcessError as e:
        skip(f"the machine refuses the private root: {e}")

    run("mount", "-t", "proc", "proc", f"{root}/proc")
    # Fresh, so that nothing of the machine's logs, runtime files or
    # temporary files is seen or changed; /dev holds the few nodes needed and
    # room for our own /dev/log.
    for path, mode in (("dev", "0755"), ("run", "0755"), ("tmp", "1777"), ("var/log", "0755")):
        run("mount", "-t", "tmpfs", "-o", f"mode={mode}", "tmpfs", f"{root}/{path}")
    for node in ("null", "zero", "full", "random", "urandom", "tty"):
        open(f"{root}/dev/{node}", "w").close()
        run("mount", "--bind", f"/dev/{node}", f"{root}/dev/{node}")
    inside = "/tmp/in"
    os.makedirs(root + inside)
    for f in files:
        shutil.copy(f, root + inside)
    os.chroot(root)
    os.chdir("/")
    os.environ["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    return inside


def start_sshd(work, name, settings):
    """sshd -D on a free port of 127.0.0.1, with the host key WORK/host
    (made when missing), the settings every test run shares and then
    `settings`; its log in WORK/NAME.log. Returns the process and its port
    once it listens."""
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    if not os.path.exists(f"{work}/host"):
        run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{work}/host", capture_output=True)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    config = f"{work}/{name}_config"
    with open(config, "w") as f:
        f.write(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {work}/host
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
MaxStartups 100
LogLevel VERBOSE
{settings}""")
    # From OpenSSH 9.8 on, sshd shuts out a source after refused logins, and
    # the tests refuse some on purpose; older ones reject the option.
    if subprocess.run(["/usr/sbin/sshd", "-t", "-f", config, "-o", "PerSourcePenalties=no"],
                      stdin=subprocess.DEVNULL, capture_output=True).returncode == 0:
        with open(config, "a") as f:
            f.write("PerSourcePenalties no\n")
    with open(f"{work}/{name}.log", "a") as log:
        sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=log)
    for _ in range(200):
        if sshd.poll() is not None:
            raise SystemExit(f"sshd exited {sshd.returncode}: {open(f'{work}/{name}.log').read()}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return sshd, port
        except OSError:
            time.sleep(0.05)
    sshd.kill()
    raise SystemExit("sshd did not listen")
