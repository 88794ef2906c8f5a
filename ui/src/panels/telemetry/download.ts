// Offers text to the user as a file download through a temporary link.
export type Download = (fileName: string, text: string, type: string) => void;

export const downloadText: Download = (fileName, text, type) => {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
};
