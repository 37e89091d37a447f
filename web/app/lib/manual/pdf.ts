// The desktop window saves the shipped PDF through the host's copy command; a browser downloads it.
import { invokeCommand, saveFileDialog } from '~/lib/platform'
import { manualLabels } from './labels'

export async function saveManualPdf(fileName: string): Promise<void> {
  const destination = await saveFileDialog({ title: manualLabels.pdfSaveTitle, defaultPath: fileName, filters: [{ name: 'PDF', extensions: ['pdf'] }] })
  if (!destination) return
  try {
    await invokeCommand('save_manual_pdf', { fileName, destination })
  } catch {
    // a failed copy is not reported on the page
  }
}
