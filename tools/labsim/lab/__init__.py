"""Laboratory stand-in: web application, FTP drop box, app archives and update files."""
