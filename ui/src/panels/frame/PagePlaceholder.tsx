// Stands where a page built elsewhere is not plugged in yet.
export function PagePlaceholder({ title }: { title: string }) {
  return (
    <div className="flex h-48 items-center justify-center rounded-lg border border-dashed border-zinc-800 text-xs text-zinc-400" data-testid="page-placeholder">
      {title}
    </div>
  );
}
